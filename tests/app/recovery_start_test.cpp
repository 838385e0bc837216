// The application's start of the recovery dispatcher: a thread that cannot
// start ends the process with code 101 and the system's reason, never an
// abort.
#include <gtest/gtest.h>

#include "app/recovery_start.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"

namespace quorvane::app {
namespace {

// Drives start_recovery_dispatcher_or_exit through its second argument, the function that starts
// the thread: one version always fails, the other notes the name and starts a real thread. Both
// tests use this state, whose engine service shares the fake host and finds every environment
// variable unset.
AppState state_on_fake_host() {
  AppState state;
  auto host = std::make_shared<platform::FakeAudioHost>();
  state.events = std::make_shared<RecordingEventSink>();
  state.host = host;
  engine::EngineServiceConfig config;
  config.host = host;
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  state.service = std::make_shared<engine::EngineService>(std::move(config));
  return state;
}

TEST(RecoveryDispatcherStart, AThreadThatCannotStartEndsTheProcessWithCode101) {
  // Runs the statement in a newly executed copy of the test program, so threads already running
  // here cannot disturb a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        AppState state = state_on_fake_host();
        start_recovery_dispatcher_or_exit(state, [](std::string, std::function<void()>) {
          return std::expected<std::thread, std::string>(std::unexpected("Resource temporarily unavailable"));
        });
      },
      ::testing::ExitedWithCode(101), "failed to spawn recovery dispatcher thread: Resource temporarily unavailable");
}

TEST(RecoveryDispatcherStart, StartsOnceAndNotAgainOnATakenReceiver) {
  AppState state = state_on_fake_host();
  std::vector<std::string> started;
  auto record = [&](std::string name, std::function<void()> body) {
    started.push_back(name);
    return spawn_named_thread(std::move(name), std::move(body));
  };
  start_recovery_dispatcher_or_exit(state, record);
  // The first call took the receiver out of `state`, so this one returns without calling `record`,
  // and `started` keeps one name.
  start_recovery_dispatcher_or_exit(state, record);
  EXPECT_EQ(started, (std::vector<std::string>{"quorvane-recovery-dispatcher"}));
}

}  // namespace
}  // namespace quorvane::app
