// Listen In: the monitor tee at start and the device swap while running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_fixture.hpp"

namespace quorvane::engine {
namespace {

using platform::Direction;
using quorvane::testing::DiagLines;
using testing::EngineFixture;
using testing::wait_until;

// Adds two monitor candidates to the fixture's microphone and cable: one with two channels and one
// with a single channel, so the tee is exercised with both layouts.
class ListenIn : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    host_->add_device(platform::output_device("phones", "Headphones", 2));
    host_->add_device(platform::output_device("speakers", "Speakers", 1));
  }
  // Returns the endpoint's latest stream. Tests that check an old stream after a swap therefore
  // keep its pointer from before.
  std::shared_ptr<platform::FakeStream> monitor(const std::string& endpoint) {
    return host_->latest_stream(endpoint, Direction::Output);
  }
  std::vector<float> play_monitor(const std::string& endpoint, size_t frames, uint16_t channels) {
    // Prefilled with 7, far outside the samples sent, so that a frame the callback leaves
    // unwritten fails the comparison. The first channel alone is returned; unlike play(), this
    // does not compare the others with it.
    std::vector<float> buffer(frames * channels, 7.0f);
    EXPECT_TRUE(monitor(endpoint)->pump_output(buffer));
    std::vector<float> first(frames);
    for (size_t f = 0; f < frames; ++f) first[f] = buffer[f * channels];
    return first;
  }
  // Makes a rising ramp, so a shifted, lost or repeated sample breaks the comparison. Steps of
  // 1/8192 are a power of two and exact in a float at the bases used, which lets the tests compare
  // with ==: from 0.25 the last of 480 samples is 0.25 + 479/8192.
  std::vector<float> block(float base) {
    std::vector<float> b(kBlockSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = base + static_cast<float>(i) / 8192.0f;
    return b;
  }
};

TEST_F(ListenIn, StartTeesThePrimaryOutputIntoTheMonitorDevice) {
  DiagLines log;
  ASSERT_TRUE(start(kind::Passthrough{}, "wasapi:phones").has_value());
  EXPECT_TRUE(log.contains("[quorvane] Listen In stream playing on `wasapi:phones`"));
  auto phones = monitor("phones");
  ASSERT_TRUE(phones && phones->playing());
  auto sent = block(0.25f);
  feed_block(sent);
  EXPECT_EQ(play(kBlockSize), sent);
  // The whole block is still there although the cable has just played it: reading one output does
  // not use up the other's samples.
  EXPECT_EQ(play_monitor("phones", kBlockSize, 2), sent);
  // A monitor stream error is only logged; the engine keeps running.
  ASSERT_TRUE(phones->raise_error("headphones unplugged"));
  // Makes the controller answer one more request after the stream error, before its state and the
  // log are checked.
  ASSERT_TRUE(controller_.set_monitoring_device("wasapi:phones").has_value());
  EXPECT_EQ(controller_.status(), EngineRuntimeState::running());
  EXPECT_TRUE(log.contains("[quorvane] monitor stream error: headphones unplugged"));
}

TEST_F(ListenIn, SwitchingWhileStoppedOpensNothing) {
  ASSERT_TRUE(controller_.set_monitoring_device("wasapi:phones").has_value());
  ASSERT_TRUE(controller_.set_monitoring_device(std::nullopt).has_value());
  // Looks at the streams the host has on record rather than the open count, so one opened and
  // closed again could show too.
  EXPECT_TRUE(host_->streams().empty());
}

TEST_F(ListenIn, SwapsWhileRunning) {
  ASSERT_TRUE(start(kind::Passthrough{}, "wasapi:phones").has_value());
  auto phones = monitor("phones");
  DiagLines log;

  // To another device: the first falls silent, the second plays the tee.
  ASSERT_TRUE(controller_.set_monitoring_device("wasapi:speakers").has_value());
  EXPECT_TRUE(phones->closed());
  EXPECT_TRUE(log.contains("[quorvane] Listen In hot-swapped to `wasapi:speakers`"));
  auto sent = block(0.125f);
  feed_block(sent);
  EXPECT_EQ(play(kBlockSize), sent);
  EXPECT_EQ(play_monitor("speakers", kBlockSize, 1), sent);

  // To none: the primary output goes on untouched.
  auto speakers = monitor("speakers");
  ASSERT_TRUE(controller_.set_monitoring_device(std::nullopt).has_value());
  EXPECT_TRUE(log.contains("[quorvane] Listen In stopped (no device)"));
  EXPECT_TRUE(speakers->closed());
  EXPECT_FALSE(cable()->closed());
  feed_block(sent);
  EXPECT_EQ(play(kBlockSize), sent);
  // The two left are the microphone and the cable.
  EXPECT_EQ(host_->open_stream_count(), 2u);
}

// A driver slow to open the new headphones holds up neither the transform
// nor the cable, whose stream stays the one the run started with.
TEST_F(ListenIn, TheCableKeepsPlayingWhileTheNewHeadphonesOpen) {
  ASSERT_TRUE(start(kind::Passthrough{}, "wasapi:phones").has_value());
  // Kept to compare identity at the end: a cable reopened by the swap would be a different stream.
  const auto cable_stream = cable();
  // Set before the swap is requested, so that the new monitor stream blocks while it is being
  // built.
  host_->hold_builds("speakers", Direction::Output);
  std::expected<void, AudioError> moved;
  std::thread mover([&] { moved = controller_.set_monitoring_device("wasapi:speakers"); });
  // Stored and asserted after the joins. A failed ASSERT here would return with a joinable
  // std::thread in scope, whose destructor calls std::terminate.
  const bool waiting = wait_until([&] { return host_->waiting_builds() == 1; });

  // The block is pumped on a thread of its own, so that a path stuck behind
  // the swap shows as a failure rather than a hang.
  const auto sent = block(0.5f);
  std::vector<float> played;
  std::atomic<bool> done{false};
  std::thread pump([&] {
    feed_block(sent);
    played = play(kBlockSize);
    done = true;
  });
  const bool through = wait_until([&] { return done.load(); });
  // Has to come before the joins: the mover waits inside the held build and would not return
  // otherwise. The result in `through` is already fixed by now, so the release cannot hide a
  // blocked cable.
  host_->release_builds();
  pump.join();
  mover.join();
  ASSERT_TRUE(waiting) << "the swap never built the new stream";
  EXPECT_TRUE(through) << "the cable waited for the new headphones";
  EXPECT_EQ(played, sent);
  EXPECT_TRUE(moved.has_value());
  EXPECT_EQ(cable(), cable_stream);
  EXPECT_FALSE(cable_stream->closed());
}

TEST_F(ListenIn, AFailedSwapLeavesListenInOff) {
  ASSERT_TRUE(start(kind::Passthrough{}, "wasapi:phones").has_value());
  auto phones = monitor("phones");
  DiagLines log;
  // The old monitor is given up even though the new one cannot be found, and there is no return to
  // it: the phones are closed and just the microphone and the cable stay open.
  auto gone = controller_.set_monitoring_device("wasapi:vanished");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().display(), "output device not found for id `wasapi:vanished`");
  EXPECT_TRUE(log.contains(
      "[quorvane] Listen In swap failed for `wasapi:vanished`: output device not found for id `wasapi:vanished`"));
  EXPECT_TRUE(phones->closed());
  EXPECT_EQ(host_->open_stream_count(), 2u);

  // Fails one step later than the lookup: the stream is built and then refuses to play, so the
  // swap has to close it again.
  host_->fail_play("speakers", Direction::Output, "AUDCLNT_E_DEVICE_IN_USE");
  auto busy = controller_.set_monitoring_device("wasapi:speakers");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().display(), "failed to start audio stream: AUDCLNT_E_DEVICE_IN_USE");
  EXPECT_TRUE(log.contains("[quorvane] Listen In play() failed for `wasapi:speakers`: AUDCLNT_E_DEVICE_IN_USE"));
  EXPECT_TRUE(monitor("speakers")->closed());
  EXPECT_EQ(host_->open_stream_count(), 2u);
  EXPECT_EQ(controller_.status(), EngineRuntimeState::running());
}

TEST_F(ListenIn, AMonitorDeviceThatCannotBeOpenedNeverFailsTheStart) {
  auto spec = platform::output_device("hdmi", "HDMI");
  // The range reaches 48 kHz, but neither it nor the default is f32, so the format is the reason
  // logged.
  spec.default_output = platform::StreamConfig{platform::SampleFormat::I16, 2, 44100, {}};
  spec.output_ranges = {platform::ConfigRange{platform::SampleFormat::I16, 2, 44100, 48000, {}}};
  host_->add_device(spec);
  DiagLines log;
  ASSERT_TRUE(start(kind::Passthrough{}, "wasapi:hdmi").has_value());
  EXPECT_TRUE(
      log.contains("[quorvane] Listen In stream unavailable; primary output continues. Reason: device `HDMI` "
                   "advertises no f32-format config (sample-format conversion is deferred); default was I16 @ "
                   "44100 Hz"));
  EXPECT_EQ(host_->open_stream_count(), 2u);

  // A monitor stream that builds but does not play stays in the run, silent.
  host_->fail_play("phones", Direction::Output, "no access");
  ASSERT_TRUE(start(kind::Passthrough{}, "wasapi:phones").has_value());
  EXPECT_TRUE(log.contains("[quorvane] Listen In stream play() failed: no access"));
  // Three and not five: the second start has replaced the first run's microphone and cable. The
  // third is the monitor that does not play; a swap, by contrast, closes such a stream.
  EXPECT_EQ(host_->open_stream_count(), 3u);
  EXPECT_FALSE(monitor("phones")->playing());
  controller_.stop();
  // The silent monitor belongs to the run as well, so stopping has to close it along with the
  // other two.
  EXPECT_EQ(host_->open_stream_count(), 0u);
}

}  // namespace
}  // namespace quorvane::engine
