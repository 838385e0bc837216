#pragma once
// A router over real application state without the window: an engine service
// on a FakeAudioHost (microphone "mic", cable "cable", in-memory backend), a
// studio state in a temporary data folder (or none, as after a failed studio
// set-up), recorded events and the virtual-cable fakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/command_router.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"
#include "studio/state.hpp"

namespace quorvane::app::testing {

class RouterFixture : public ::testing::Test {
 protected:
  void SetUp() override { build(/*with_studio=*/true); }

  // `backend`: the engine backend instead of the in-memory one.
  void build(bool with_studio, std::unique_ptr<engine::EngineBackend> backend = nullptr) {
    router_.reset();
    state_.reset();
    engine::testing::reset_engine_settings();
    data_dir_ = std::filesystem::temp_directory_path() /
                ("router-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(data_dir_);
    std::filesystem::create_directories(data_dir_);
    ::setenv("XDG_DATA_HOME", data_dir_.c_str(), 1);

    auto host = std::make_shared<platform::FakeAudioHost>();
    host->add_device(platform::input_device("mic", "Microphone (USB)"));
    host->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
    events_ = std::make_shared<RecordingEventSink>();

    auto state = std::make_shared<AppState>();
    state->events = events_;
    state->host = host;
    state->registry = std::make_shared<platform::FakeRegistryReader>();
    state->cable_installer = std::make_shared<platform::FakeCableInstaller>();
    engine::EngineServiceConfig config;
    config.host = host;
    config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    if (backend) {
      config.backend = std::move(backend);
      config.backend_label = "sidecar";
    }
    state->service = std::make_shared<engine::EngineService>(std::move(config));
    if (with_studio) {
      studio::StudioOptions options;
      options.events = events_;
      state->studio = studio::init_studio_state(std::move(options));
      ASSERT_TRUE(state->studio);
    }
    state_ = state;
    router_ = std::make_unique<CommandRouter>(state);
  }

  void TearDown() override {
    router_.reset();
    state_.reset();
    engine::testing::reset_engine_settings();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }

  // The answer as the page would see it: "ok <json>" or "err <text>".
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto answer = router_->invoke(name, args);
    if (answer) return "ok " + answer->dump();
    return "err " + answer.error();
  }

  std::filesystem::path data_dir_;
  std::shared_ptr<RecordingEventSink> events_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<CommandRouter> router_;
  inline static int counter_ = 0;
};

}  // namespace quorvane::app::testing
