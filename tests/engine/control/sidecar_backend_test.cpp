// The engine-sidecar backend against real children: engine_double itself,
// and small shell stand-ins that answer wrongly, late, too much or never.
#include <gtest/gtest.h>
#include <signal.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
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

std::unique_ptr<SidecarEngineBackend> spawn(const EngineSidecarLaunch& launch) {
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
                                                     const std::string& after = "cat >/dev/null") {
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

// A folder of its own for one test, removed with it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-backend-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// How the first child misbehaves, given the text `misdeed`; every later one
// is engine_double itself.
enum class Misdeed {
  Answers,     // answers the first request with `misdeed` instead
  SpeaksFirst  // writes `misdeed` before any request comes, then behaves
};

// The first child misbehaves once, then becomes engine_double; a fresh child
// started after it is engine_double from the start. `spoke` appears once
// the first child has written its misdeed.
std::unique_ptr<SidecarEngineBackend> spawn_misbehaving_once(const ScratchDir& dir, Misdeed how,
                                                             const std::string& misdeed) {
  auto engine_double = engine_double_path();
  EXPECT_TRUE(engine_double.has_value()) << engine_double.error();
  const std::string act =
      how == Misdeed::Answers ? "IFS= read -r line; printf '%s' \"$4\"; : > \"$2\"" : "printf '%s' \"$4\"; : > \"$2\"";
  EngineSidecarLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c",
                 "[ -e \"$1\" ] && exec \"$3\"; : > \"$1\"; " + act + "; exec \"$3\"",
                 "sh",
                 (dir / "started").string(),
                 (dir / "spoke").string(),
                 engine_double.value_or(""),
                 misdeed};
  return spawn(launch);
}

bool exists_within(const std::filesystem::path& path, std::chrono::milliseconds limit = 20s) {
  const auto end = SteadyClock::now() + limit;
  while (!std::filesystem::exists(path)) {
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

// Replies are paired with requests by order alone: a child that answers
// out of turn, or not in the protocol, is ended so that nothing it sent can
// be read as the reply to a later request, and the next call runs on a
// fresh child. The call that finds the fault fails, unless the fault was
// found before its request went out.
TEST(SidecarBackend, AReplyThatDoesNotFitEndsTheChild) {
  enum class Op { Start, Import };
  struct Case {
    const char* what;
    Misdeed how;
    std::string misdeed;
    Op op;
    std::string failure;  // the call's failure, or a prefix of it ending in "..."; empty: the call succeeds
  };
  const std::string stray_id = "{\"type\":\"imported\",\"engine_model_id\":\"stray\"}\n";
  const Case cases[] = {
      {"an id to a start", Misdeed::Answers, stray_id, Op::Start, "unexpected imported response"},
      {"ok to an import", Misdeed::Answers, "{\"type\":\"ok\"}\n", Op::Import,
       "missing engine_model_id in import response"},
      {"a blank line", Misdeed::Answers, "\n", Op::Start, "parse response: ..."},
      {"no JSON", Misdeed::Answers, "loading model...\n", Op::Start, "parse response: ..."},
      {"two values on a line", Misdeed::Answers, "{\"type\":\"ok\"} {\"type\":\"ok\"}\n", Op::Start,
       "parse response: trailing characters at line 1 column ..."},
      {"not UTF-8", Misdeed::Answers, "{\"type\":\"err\",\"message\":\"\xff\"}\n", Op::Start,
       "read response: stream did not contain valid UTF-8"},
      {"two lines at once", Misdeed::Answers, "{\"type\":\"ok\"}\n{\"type\":\"ok\"}\n", Op::Start,
       "read response: more than one line for one request"},
      {"an id before any request", Misdeed::SpeaksFirst, stray_id, Op::Start, ""},
      {"a line of text before any request", Misdeed::SpeaksFirst, "loading model...\n", Op::Import, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    auto backend = spawn_misbehaving_once(dir, c.how, c.misdeed);
    ASSERT_TRUE(backend);
    const pid_t first = backend->child_pid();
    if (c.how == Misdeed::SpeaksFirst) {
      ASSERT_TRUE(exists_within(dir / "spoke"));
    }

    std::expected<void, EngineError> done;
    if (c.op == Op::Start) {
      done = backend->start();
    } else if (auto id = backend->import_voice_model({"A", "RVC", "/a", ""}); !id) {
      done = std::unexpected(id.error());
    } else {
      EXPECT_TRUE(id->starts_with("eng_sidecar_00000001_")) << *id;
    }
    if (c.failure.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error().message;
    } else {
      ASSERT_FALSE(done.has_value());
      if (c.failure.ends_with("...")) {
        EXPECT_TRUE(done.error().message.starts_with(c.failure.substr(0, c.failure.size() - 3)))
            << done.error().message;
      } else {
        EXPECT_EQ(done.error(), backend_failure(c.failure));
      }
    }
    EXPECT_TRUE(reaped_within(first)) << "the misbehaving child is ended";

    // An import that succeeds is reported as such, with the id that the
    // child now running minted and knows.
    auto id = backend->import_voice_model({"Bass", "RVC", "/b", ""});
    ASSERT_TRUE(id.has_value()) << id.error().message;
    EXPECT_TRUE(
        id->starts_with(c.op == Op::Import && c.failure.empty() ? "eng_sidecar_00000002_" : "eng_sidecar_00000001_"))
        << *id;
    EXPECT_TRUE(backend->set_voice_mod(*id).has_value());
    EXPECT_TRUE(backend->stop().has_value());
    EXPECT_NE(backend->child_pid(), first);
  }
}

TEST(SidecarBackend, EachReplyLineBelongsToItsRequest) {
  auto backend = spawn_scripted(
      {
          "{\"type\":\"ok\"}\r\n",  // CR LF reads like LF
          "  {\"message\":\"second\",\"type\":\"err\",\"extra\":1}  \n",
          "{\"type\":\"imported\",\"engine_model_id\":\"last\"}",  // no LF, then the end of the stream
      },
      kSidecarExchangeTimeout, "exit 0");
  ASSERT_TRUE(backend);
  EXPECT_TRUE(backend->stop().has_value());
  EXPECT_EQ(backend->start().error(), backend_failure("second"));
  EXPECT_EQ(backend->import_voice_model({"A", "RVC", "/a", ""}), std::string("last"));
  // The child has ended: the request cannot be written, or no reply comes.
  auto after = backend->start();
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().message.starts_with("write request: ") ||
              after.error().message == "sidecar closed stdout before responding")
      << after.error().message;
}

TEST(SidecarBackend, ARequestThatCannotBeWrittenSendsNothing) {
  auto backend = spawn_scripted({"{\"type\":\"ok\"}\n", "{\"type\":\"err\",\"message\":\"second\"}\n"});
  ASSERT_TRUE(backend);
  EXPECT_TRUE(backend->start().has_value());
  const pid_t pid = backend->child_pid();
  EXPECT_EQ(backend->set_input_device("mic\xff").error(),
            backend_failure("serialize request: invalid UTF-8 byte at index 3: 0xFF"));
  EXPECT_EQ(backend->stop().error(), backend_failure("second")) << "the exchanges stay paired";
  EXPECT_EQ(backend->child_pid(), pid);
}

TEST(SidecarBackend, AReplyLineOfAtMost64KiBIsRead) {
  const std::string head = R"({"type":"err","message":")";
  const std::string message(65'536 - head.size() - 2, 'x');
  auto backend = spawn_scripted({head + message + "\"}\n"});
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->start().error(), backend_failure(message));
}

TEST(SidecarBackend, ALongerReplyLineEndsTheChild) {
  ScratchDir dir;
  std::string too_long(65'537, 'x');
  too_long.push_back('\n');
  auto backend = spawn_misbehaving_once(dir, Misdeed::Answers, too_long);
  ASSERT_TRUE(backend);
  const pid_t first = backend->child_pid();
  EXPECT_EQ(backend->start().error(), backend_failure("read response: reply line longer than 65536 bytes"));
  EXPECT_TRUE(has_exited_and_been_reaped(first));
  EXPECT_TRUE(backend->start().has_value()) << "a fresh child answers";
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
