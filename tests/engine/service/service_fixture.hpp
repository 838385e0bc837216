#pragma once
// An engine service over a FakeAudioHost with a microphone "mic" and a
// virtual cable "cable", a recording backend, a manual clock, a scripted
// environment and a counting re-arm hook.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "common/clock.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "env_fixture.hpp"
#include "lock_poisoning.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"
#include "recording_backend.hpp"

namespace quorvane::engine::testing {

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_engine_settings();
    host_->add_device(platform::input_device("mic", "Microphone (USB)"));
    host_->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
    service_ = std::make_unique<EngineService>(make_config());
  }
  void TearDown() override {
    service_.reset();
    testing::reset_engine_settings();
  }

  EngineServiceConfig make_config() {
    EngineServiceConfig config;
    config.host = host_;
    config.env = env_of({});
    config.clock = &clock_;
    config.backend = std::make_unique<RecordingBackend>(log_);
    config.rearm_prewarm = [this] { rearms_.fetch_add(1); };
    return config;
  }

  void select_devices(std::optional<std::string> input = "wasapi:mic",
                      std::optional<std::string> output = "wasapi:cable") {
    auto state = service_->lock_state();
    ASSERT_TRUE(state.has_value());
    (**state).input_device_id = std::move(input);
    (**state).output_device_id = std::move(output);
  }

  // Poisons the state lock as an operation aborted by an exception would.
  void poison_state() {
    quorvane::testing::throw_while_holding([this] { return service_->lock_state(); });
  }

  std::shared_ptr<platform::FakeAudioHost> host_ = std::make_shared<platform::FakeAudioHost>();
  std::shared_ptr<BackendLog> log_ = std::make_shared<BackendLog>();
  ManualClock clock_{1'800'000'000'000ULL};
  std::atomic<int> rearms_{0};
  std::unique_ptr<EngineService> service_;
};

}  // namespace quorvane::engine::testing
