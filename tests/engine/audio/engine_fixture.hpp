#pragma once
// An audio controller over a FakeAudioHost with a microphone "mic" and a
// virtual cable "cable"; the test pumps the streams.
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/audio_controller.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "engine_test_support.hpp"
#include "failing_thread_starter.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"

namespace quorvane::engine::testing {

using platform::Direction;

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_engine_settings();
    engine_settings().noise_suppression_level.store(0);
    host_->add_device(platform::input_device("mic", "Microphone (USB)"));
    host_->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)", output_channels()));
  }
  void TearDown() override { testing::reset_engine_settings(); }
  virtual uint16_t output_channels() const { return 1; }

  std::expected<void, AudioError> start(TransformKind kind = kind::Passthrough{},
                                        std::optional<std::string> monitoring = std::nullopt) {
    return controller_.start("wasapi:mic", "wasapi:cable", std::move(monitoring), std::move(kind));
  }
  std::shared_ptr<platform::FakeStream> mic() { return host_->latest_stream("mic", Direction::Input); }
  std::shared_ptr<platform::FakeStream> cable() { return host_->latest_stream("cable", Direction::Output); }
  uint64_t blocks() const { return controller_.path_counters()->blocks_processed.load(); }

  // Pumps one block of input and waits until the transform thread has pushed
  // it into the processed ring.
  void feed_block(std::span<const float> block, size_t chunk = 160) {
    const uint64_t before = blocks();
    for (size_t at = 0; at < block.size(); at += chunk) {
      ASSERT_TRUE(mic()->pump_input(block.subspan(at, std::min(chunk, block.size() - at))));
    }
    ASSERT_TRUE(wait_until([&] { return blocks() > before; })) << "transform thread did not deliver a block";
  }
  // Pumps `frames` frames of output and returns the first channel.
  std::vector<float> play(size_t frames) {
    const uint16_t channels = output_channels();
    std::vector<float> buffer(frames * channels, 7.0f);
    EXPECT_TRUE(cable()->pump_output(buffer));
    std::vector<float> first(frames);
    for (size_t f = 0; f < frames; ++f) {
      first[f] = buffer[f * channels];
      for (uint16_t c = 1; c < channels; ++c) EXPECT_EQ(buffer[f * channels + c], first[f]);
    }
    return first;
  }

  std::shared_ptr<platform::FakeAudioHost> host_ = std::make_shared<platform::FakeAudioHost>();
  // Starts the controller's threads; a test may make one start fail.
  quorvane::testing::FailingThreadStarter threads_;
  // No margin: the test pumps the streams itself, without scheduling jitter,
  // and a block fed is a block the output may play at once. The pacing's
  // clock stands still, so the output always sees a block as just pushed.
  ManualClock clock_;
  AudioController controller_ = spawn_audio_thread(
      AudioThreadConfig{.host = host_, .start_thread = threads_.starter(), .output_margin = 0, .clock = &clock_});
};

}  // namespace quorvane::engine::testing
