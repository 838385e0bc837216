// The engine-sidecar backend against real children: engine_double itself,
// and small shell stand-ins that answer wrongly, late, too much or never.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/control/spawn_engine_sidecar.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

EngineError backend_failure(std::string text) { return EngineError::backend_failure(std::move(text)); }

std::unique_ptr<SidecarEngineBackend> spawn(EngineSidecarLaunch launch) {
  auto backend = spawn_engine_sidecar(launch);
  EXPECT_TRUE(backend.has_value()) << backend.error();
  return backend ? std::move(*backend) : nullptr;
}

std::unique_ptr<SidecarEngineBackend> spawn_engine_double() {
  auto program = engine_double_path();
  EXPECT_TRUE(program.has_value()) << program.error();
  EngineSidecarLaunch launch;
  launch.program = program.value_or("");
  return spawn(launch);
}

// A shell child that, for each reply given, reads one request line and then
// writes the reply's bytes as they are; then it reads on until its input ends.
std::unique_ptr<SidecarEngineBackend> spawn_scripted(std::vector<std::string> replies,
                                                     std::chrono::milliseconds timeout = kSidecarExchangeTimeout,
                                                     std::string after = "cat >/dev/null") {
  EngineSidecarLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "for r in \"$@\"; do IFS= read -r line || exit 0; printf '%s' \"$r\"; done; " + after, "sh"};
  for (std::string& reply : replies) launch.args.push_back(std::move(reply));
  launch.exchange_timeout = timeout;
  return spawn(launch);
}

bool has_exited_and_been_reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Deadlock guard only: the process layer reaps a child as soon as it ends.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit = 20s) {
  const auto end = SteadyClock::now() + limit;
  while (!has_exited_and_been_reaped(pid)) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SidecarBackend, DrivesEngineDouble) {
  auto backend = spawn_engine_double();
  ASSERT_TRUE(backend);
  EXPECT_TRUE(backend->start().has_value());
  EXPECT_TRUE(backend->stop().has_value());
  EXPECT_TRUE(backend->set_input_device("wasapi:{0.0.1.00000000}.{mic}").has_value());
  EXPECT_TRUE(backend->set_output_device("wasapi:\"Kabel\" \\ Ausgang\t\x01 ä").has_value());
  EXPECT_EQ(backend->set_input_device("   ").error(), backend_failure("input device id is required"));
  EXPECT_EQ(backend->set_output_device("").error(), backend_failure("output device id is required"));

  auto id = backend->import_voice_model({"Alto", "RVC", "/voices/alto/net_g.onnx", ""});
  ASSERT_TRUE(id.has_value()) << id.error().diagnostic();
  EXPECT_TRUE(id->starts_with("eng_sidecar_00000001_")) << *id;
  EXPECT_EQ(backend->import_voice_model({"Bass", " ", "/b", ""}).error(), backend_failure("model type is required"));
  auto second = backend->import_voice_model({"Bass", "RVC", "/voices/bass/net_g.onnx", "/voices/bass/index.faiss"});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->starts_with("eng_sidecar_00000002_")) << *second;

  EXPECT_TRUE(backend->set_voice_mod(*id).has_value());
  EXPECT_TRUE(backend->set_voice_mod(std::nullopt).has_value());
  EXPECT_EQ(backend->set_voice_mod("local_alto").error(), backend_failure("unknown engine model id: local_alto"));
  EXPECT_TRUE(backend->delete_voice_model(*id).has_value());
  EXPECT_TRUE(backend->delete_voice_model(*id).has_value()) << "deleting an unknown id is fine";
  EXPECT_EQ(backend->set_voice_mod(*id).error(), backend_failure("unknown engine model id: " + *id));
  EXPECT_EQ(backend->delete_voice_model(" ").error(), backend_failure("engine model id is required"));
}

TEST(SidecarBackend, ConcurrentCallersEachGetTheirOwnReply) {
  auto backend = spawn_engine_double();
  ASSERT_TRUE(backend);
  auto caller = [&](char who, std::vector<std::string>& wrong) {
    for (int i = 0; i < 50; ++i) {
      const std::string id = fmt::format("{}-{}", who, i);
      if (i % 5 == 0) {
        auto imported = backend->import_voice_model({id, "RVC", "/m/" + id, ""});
        if (!imported || !imported->starts_with("eng_sidecar_")) wrong.push_back(id + ": import");
        continue;
      }
      auto selected = backend->set_voice_mod(id);
      if (selected || selected.error() != backend_failure("unknown engine model id: " + id)) wrong.push_back(id);
    }
  };
  std::vector<std::string> wrong_a, wrong_b;
  std::thread a([&] { caller('a', wrong_a); });
  std::thread b([&] { caller('b', wrong_b); });
  a.join();
  b.join();
  EXPECT_TRUE(wrong_a.empty()) << wrong_a.front();
  EXPECT_TRUE(wrong_b.empty()) << wrong_b.front();
}

TEST(SidecarBackend, RepliesOfTheWrongKindAreFailures) {
  const std::string stray = "{\"type\":\"imported\",\"engine_model_id\":\"stray\"}\n";
  auto backend =
      spawn_scripted({stray, stray, "{\"type\":\"ok\"}\n", "{\"message\":\"no such model\",\"type\":\"err\"}\n"});
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->start().error(), backend_failure("unexpected imported response"));
  EXPECT_EQ(backend->set_voice_mod(std::nullopt).error(), backend_failure("unexpected imported response"));
  EXPECT_EQ(backend->import_voice_model({"A", "RVC", "/a", ""}).error(),
            backend_failure("missing engine_model_id in import response"));
  EXPECT_EQ(backend->import_voice_model({"A", "RVC", "/a", ""}).error(), backend_failure("no such model"));
}

TEST(SidecarBackend, EachReplyLineBelongsToItsRequest) {
  auto backend = spawn_scripted(
      {
          "\n",                                     // a blank line is that request's (unreadable) reply
          "{\"type\":\"ok\"}\r\n",                  // CR LF reads like LF
          "{\"type\":\"ok\"} {\"type\":\"ok\"}\n",  // two values on one line
          "  {\"type\":\"err\",\"message\":\"second\"}  \n",
          "{\"type\":\"imported\",\"engine_model_id\":\"last\"}",  // no LF, then the end of the stream
      },
      kSidecarExchangeTimeout, "exit 0");
  ASSERT_TRUE(backend);
  auto blank = backend->start();
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(blank.error().message.starts_with("parse response: ")) << blank.error().message;
  EXPECT_TRUE(backend->stop().has_value());
  auto twice = backend->stop();
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().message.starts_with("parse response: trailing characters at line 1 column "))
      << twice.error().message;
  EXPECT_EQ(backend->start().error(), backend_failure("second"));
  EXPECT_EQ(backend->import_voice_model({"A", "RVC", "/a", ""}), std::string("last"));
  // The child has ended: the request cannot be written, or no reply comes.
  auto after = backend->start();
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().message.starts_with("write request: ") ||
              after.error().message == "sidecar closed stdout before responding")
      << after.error().message;
}

TEST(SidecarBackend, ReadFailuresAreReported) {
  auto backend = spawn_scripted({"{\"type\":\"err\",\"message\":\"\xff\"}\n", "{\"type\":\"ok\"}\n",
                                 "{\"type\":\"err\",\"message\":\"third\"}\n"});
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->start().error(), backend_failure("read response: stream did not contain valid UTF-8"));
  EXPECT_TRUE(backend->start().has_value()) << "the next exchange reads the next line";

  // A request that cannot be written sends nothing: the exchanges stay paired.
  EXPECT_EQ(backend->set_input_device("mic\xff").error(),
            backend_failure("serialize request: invalid UTF-8 byte at index 3: 0xFF"));
  EXPECT_EQ(backend->stop().error(), backend_failure("third"));
}

TEST(SidecarBackend, AReplyLineOfAtMost64KiBIsRead) {
  const std::string longest(65'536, 'x');
  auto backend = spawn_scripted({longest + "\n", "{\"type\":\"ok\"}\n"});
  ASSERT_TRUE(backend);
  auto reply = backend->start();
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message.starts_with("parse response: ")) << reply.error().message.substr(0, 200);
  EXPECT_TRUE(backend->start().has_value());
}

TEST(SidecarBackend, ALongerReplyLineGivesTheChildUp) {
  const std::string too_long(65'537, 'x');
  auto backend = spawn_scripted({too_long + "\n", "{\"type\":\"ok\"}\n"});
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->start().error(), backend_failure("read response: reply line longer than 65536 bytes"));
  EXPECT_TRUE(has_exited_and_been_reaped(backend->child_pid()));
  EXPECT_EQ(backend->start().error(), backend_failure("sidecar unavailable after an earlier over-long reply"));
}

TEST(SidecarBackend, ASilentChildIsGivenUpAfterTheBound) {
  EngineSidecarLaunch launch;
  launch.program = "/bin/sleep";
  launch.args = {"600"};
  launch.exchange_timeout = 300ms;
  auto backend = spawn(launch);
  ASSERT_TRUE(backend);
  const auto began = SteadyClock::now();
  EXPECT_EQ(backend->start().error(), backend_failure("no response from sidecar within 300 ms"));
  const auto took = SteadyClock::now() - began;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s) << "deadlock guard";
  EXPECT_TRUE(has_exited_and_been_reaped(backend->child_pid()));
  EXPECT_EQ(backend->stop().error(), backend_failure("sidecar unavailable after an earlier time-out"));
}

TEST(SidecarBackend, ARequestThePipeCannotTakeIsBoundedToo) {
  // The child never reads; the request is larger than a pipe holds.
  EngineSidecarLaunch launch;
  launch.program = "/bin/sleep";
  launch.args = {"600"};
  launch.exchange_timeout = 300ms;
  auto backend = spawn(launch);
  ASSERT_TRUE(backend);
  const std::string path(1 << 20, 'p');
  EXPECT_EQ(backend->import_voice_model({"A", "RVC", path, ""}).error(),
            backend_failure("no response from sidecar within 300 ms"));
  EXPECT_TRUE(has_exited_and_been_reaped(backend->child_pid()));
}

TEST(SidecarBackend, ALateReplyIsNeverTakenForALaterRequest) {
  auto backend =
      spawn_scripted({}, 200ms, "while IFS= read -r line; do sleep 1; printf '%s\\n' '{\"type\":\"ok\"}'; done");
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->start().error(), backend_failure("no response from sidecar within 200 ms"));
  EXPECT_TRUE(has_exited_and_been_reaped(backend->child_pid())) << "the late reply can never arrive";
  std::this_thread::sleep_for(1200ms);  // past the moment the reply would have come
  EXPECT_EQ(backend->start().error(), backend_failure("sidecar unavailable after an earlier time-out"));
  EXPECT_EQ(backend->set_voice_mod(std::nullopt).error(),
            backend_failure("sidecar unavailable after an earlier time-out"));
}

// A child that dies is reaped at once, with no call to notice it; every
// later call fails.
TEST(SidecarBackend, AKilledChildIsReapedAtOnceAndFailsEveryLaterCall) {
  auto backend = spawn_engine_double();
  ASSERT_TRUE(backend);
  ASSERT_TRUE(backend->start().has_value());
  ASSERT_EQ(::kill(backend->child_pid(), SIGKILL), 0);
  EXPECT_TRUE(reaped_within(backend->child_pid())) << "no zombie waits for the next call";
  for (int i = 0; i < 3; ++i) {
    auto failed = backend->start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message == "write request: Broken pipe (os error 32)" ||
                failed.error().message == "sidecar closed stdout before responding")
        << failed.error().message;
  }

  // A child that ends by itself after its last reply likewise.
  auto ending = spawn_scripted({"{\"type\":\"ok\"}\n"}, kSidecarExchangeTimeout, "exit 0");
  ASSERT_TRUE(ending);
  ASSERT_TRUE(ending->start().has_value());
  EXPECT_TRUE(reaped_within(ending->child_pid()));
  ASSERT_FALSE(ending->stop().has_value());
}

TEST(SidecarBackend, ReleaseKillsAndReapsTheChild) {
  auto backend = spawn_engine_double();
  ASSERT_TRUE(backend);
  const pid_t pid = backend->child_pid();
  backend.reset();
  EXPECT_TRUE(has_exited_and_been_reaped(pid));
}

TEST(SidecarBackend, StartFailuresNameTheProgram) {
  EngineSidecarLaunch launch;
  launch.program = "/nonexistent/engine_double";
  auto backend = spawn_engine_sidecar(launch);
  ASSERT_FALSE(backend.has_value());
  EXPECT_EQ(backend.error(),
            "failed to spawn sidecar at /nonexistent/engine_double: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvane::engine
