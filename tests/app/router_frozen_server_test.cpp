// The audio server through the router: commands that ask the server (device
// listing, the cable's probe and install, the engine's description of the
// server) never hold the page's thread when the server hangs, and answer
// once it goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_router.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/pulse/pulse_cable.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "platform/vcable/registry.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
namespace qt = quorvane::testing;

// The answers by call, as they come.
class Answers {
 public:
  AnswerFn for_call(const std::string& name) {
    return [this, name](const CommandAnswer& answer) {
      std::lock_guard lock(mutex_);
      answers_[name] = (answer.ok ? "ok " : "err ") + answer.json;
      changed_.notify_all();
    };
  }
  bool has(const std::string& name) {
    std::lock_guard lock(mutex_);
    return answers_.contains(name);
  }
  // Deadlock guard only: generous.
  bool wait_for(size_t total) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return answers_.size() >= total; });
  }
  std::string of(const std::string& name) {
    std::lock_guard lock(mutex_);
    return answers_.contains(name) ? answers_[name] : "(none)";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> answers_;
};

TEST(RouterFrozenServerTest, AHangingAudioServerNeverHoldsThePagesThread) {
  if (!qt::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  qt::PrivateServer server(qt::kMicAndSpeakers);
  ASSERT_TRUE(server.ok());
  qt::TempDir home;
  engine::testing::reset_engine_settings();

  // Waits on the server far longer than the test: only the server decides
  // when these commands answer.
  platform::pulse::PulseHostOptions host_options;
  host_options.server = server.address();
  host_options.timeout = 90s;
  auto host = std::make_shared<platform::pulse::PulseHost>(host_options);
  platform::pulse::PulseCableOptions cable_options;
  cable_options.server = server.address();
  cable_options.timeout = 90s;
  cable_options.env = [dir = home.path()](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return dir.string();
    return std::nullopt;
  };
  auto state = std::make_shared<AppState>();
  state->events = std::make_shared<RecordingEventSink>();
  state->host = host;
  state->registry = platform::make_system_registry_reader();
  state->cable_installer = std::make_shared<platform::pulse::PulseCableInstaller>(cable_options);
  engine::EngineServiceConfig config;
  config.host = host;
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  state->service = std::make_shared<engine::EngineService>(std::move(config));
  auto router = std::make_unique<CommandRouter>(state);

  server.freeze();
  // Should a command hold this thread after all, the server goes on by
  // itself, so the test ends and says so.
  std::mutex guard_mutex;
  std::condition_variable guard_wake;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock lock(guard_mutex);
    if (!guard_wake.wait_for(lock, 30s, [&] { return done; })) server.thaw();
  });

  Answers answers;
  for (const std::string name : {"refresh_audio_devices", "detect_vbcable", "install_vbcable", "get_engine_info"}) {
    ASSERT_TRUE(router->dispatch_text(name, "{}", answers.for_call(name)));
    EXPECT_FALSE(answers.has(name)) << name << " held the dispatching thread until the server answered";
  }
  // The page's other synchronous commands answer at once meanwhile.
  ASSERT_TRUE(router->dispatch_text("get_muted", "{}", answers.for_call("get_muted")));
  EXPECT_EQ(answers.of("get_muted"), "ok false");

  server.thaw();
  {
    std::lock_guard lock(guard_mutex);
    done = true;
  }
  guard_wake.notify_all();
  guard.join();
  ASSERT_TRUE(answers.wait_for(5));
  EXPECT_TRUE(answers.of("refresh_audio_devices").find(R"("id":"pulse:mic")") != std::string::npos)
      << answers.of("refresh_audio_devices");
  EXPECT_TRUE(answers.of("detect_vbcable").starts_with(R"(ok {"status":)")) << answers.of("detect_vbcable");
  EXPECT_EQ(answers.of("install_vbcable"), "ok null");
  EXPECT_TRUE(answers.of("get_engine_info").find(R"("audioServer":"PulseAudio")") != std::string::npos)
      << answers.of("get_engine_info");
  router.reset();
  engine::testing::reset_engine_settings();
}

}  // namespace
}  // namespace quorvane::app
