#include "engine/audio/device_callbacks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "engine_test_support.hpp"
#include "lock_poisoning.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"

namespace quorvane::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
using testing::kInf;

std::vector<float> drain(RingConsumer& consumer) {
  std::vector<float> out;
  float sample;
  while (consumer.pop(sample)) out.push_back(sample);
  return out;
}

class DeviceCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_engine_settings(); }
  void TearDown() override { testing::reset_engine_settings(); }

  InputCallbackState input_state(uint16_t channels) {
    Ring ring = make_ring(64);
    capture_ = std::move(ring.consumer);
    return InputCallbackState{host_, level_, std::move(ring.producer), channels, counters_, nullptr, 1, nullptr};
  }

  std::shared_ptr<platform::FakeAudioHost> host_ = std::make_shared<platform::FakeAudioHost>();
  std::shared_ptr<AtomicF32> level_ = std::make_shared<AtomicF32>(0.0f);
  std::shared_ptr<AudioPathCounters> counters_ = std::make_shared<AudioPathCounters>();
  RingConsumer capture_;
};

TEST_F(DeviceCallbacks, InputGateDecidesPerBuffer) {
  struct Case {
    const char* what;
    float gate_db;
    std::vector<float> buffer;
    bool passes;
  };
  const float at_threshold = gate_threshold_from_db(-40.0f);
  const std::vector<Case> cases = {
      {"gate off passes digital silence", -kInf, {0.0f, 0.0f, 0.0f}, true},
      {"gate off passes quiet input", -kInf, {0.001f, -0.002f}, true},
      {"-40 dBFS, peak 0.005: replaced by zeros", -40.0f, {0.001f, -0.005f, 0.004f}, false},
      {"-40 dBFS, peak 0.02: unchanged", -40.0f, {0.001f, -0.02f, 0.004f}, true},
      {"-40 dBFS, peak exactly at the threshold passes", -40.0f, {0.0f, at_threshold, 0.0f}, true},
      {"0 dBFS passes only full scale", 0.0f, {0.5f, -0.99f}, false},
      {"0 dBFS, -1.0 passes", 0.0f, {0.5f, -1.0f}, true},
      {"NaN threshold acts as off", kNaN, {0.0f, 0.0f}, true},
      {"NaN samples do not open the gate", -40.0f, {kNaN, 0.001f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_settings().input_gate_threshold_db.store(c.gate_db);
    auto state = input_state(1);
    input_callback(state, c.buffer);
    auto pushed = drain(capture_);
    ASSERT_EQ(pushed.size(), c.buffer.size());
    for (size_t i = 0; i < pushed.size(); ++i) {
      if (!c.passes) {
        EXPECT_EQ(pushed[i], 0.0f);
      } else if (std::isnan(c.buffer[i])) {
        EXPECT_TRUE(std::isnan(pushed[i]));
      } else {
        EXPECT_EQ(pushed[i], c.buffer[i]);
      }
    }
  }
  EXPECT_FLOAT_EQ(at_threshold, 0.01f);
}

TEST_F(DeviceCallbacks, InputMetersAndPushesOnlyTheFirstChannel) {
  auto state = input_state(2);
  // Loud second channel, quiet first channel, and half a frame at the end.
  std::vector<float> stereo = {0.1f, 0.9f, -0.25f, -0.9f, 0.05f, 0.9f, 0.7f};
  input_callback(state, stereo);
  EXPECT_EQ(level_->load(), 0.25f);
  EXPECT_EQ(drain(capture_), (std::vector<float>{0.1f, -0.25f, 0.05f}));
}

TEST_F(DeviceCallbacks, InputLevelStaysWithinOneAndIgnoresNaN) {
  auto state = input_state(1);
  input_callback(state, std::vector<float>{0.2f, -3.5f});
  EXPECT_EQ(level_->load(), 1.0f);
  input_callback(state, std::vector<float>{kNaN, 0.3f, kNaN});
  EXPECT_EQ(level_->load(), 0.3f);
  input_callback(state, std::vector<float>{kNaN});
  EXPECT_EQ(level_->load(), 0.0f);
  input_callback(state, std::vector<float>{-kInf});
  EXPECT_EQ(level_->load(), 1.0f);
  input_callback(state, std::vector<float>{});
  EXPECT_EQ(level_->load(), 0.0f);
}

TEST_F(DeviceCallbacks, AFullCaptureRingDropsTheNewestSamples) {
  auto state = input_state(1);
  std::vector<float> buffer(70);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) / 100.0f;
  input_callback(state, buffer);
  auto pushed = drain(capture_);
  ASSERT_EQ(pushed.size(), 64u);
  EXPECT_EQ(pushed.back(), 0.63f);
  EXPECT_EQ(counters_->capture_dropped.load(), 6u);
}

TEST_F(DeviceCallbacks, InputWakesTheTransformThreadOnceABlockIsWaiting) {
  auto state = input_state(2);
  state.wake = std::make_shared<BlockSignal>();
  state.wake_at = 40;
  input_callback(state, std::vector<float>(2 * 39, 0.1f));
  EXPECT_FALSE(state.wake->wait_for(std::chrono::microseconds(0))) << "39 samples are not a block";
  input_callback(state, std::vector<float>(2 * 1, 0.1f));
  EXPECT_TRUE(state.wake->wait_for(std::chrono::microseconds(0)));
  // Every later buffer with a block waiting signals again, even a gated one.
  engine_settings().input_gate_threshold_db.store(-6.0f);
  input_callback(state, std::vector<float>(2 * 3, 0.01f));
  EXPECT_TRUE(state.wake->wait_for(std::chrono::microseconds(0)));
}

class OutputCallback : public DeviceCallbacks {
 protected:
  OutputCallbackState output_state(uint16_t channels, const std::vector<float>& queued) {
    Ring ring = make_ring(64);
    for (float v : queued) EXPECT_TRUE(ring.producer.push(v));
    processed_ = std::move(ring.producer);
    return OutputCallbackState{host_, tee_, std::move(ring.consumer), level_, channels, counters_, nullptr};
  }
  RingConsumer install_monitor() {
    Ring monitor = make_ring(64);
    auto guard = tee_->lock();
    EXPECT_TRUE(guard.has_value());
    if (guard) **guard = std::move(monitor.producer);
    return std::move(monitor.consumer);
  }
  std::shared_ptr<MonitorTee> tee_ = std::make_shared<MonitorTee>();
  RingProducer processed_;
};

TEST_F(OutputCallback, DuplicatesEachSampleToEveryChannelAndZeroesTheIncompleteFrame) {
  auto state = output_state(3, {0.5f, -0.75f});
  std::vector<float> buffer(8, 7.0f);  // two full frames of three, then two stray samples
  output_callback(state, buffer);
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.5f, 0.5f, -0.75f, -0.75f, -0.75f, 0.0f, 0.0f}));
  EXPECT_EQ(level_->load(), 0.75f);
}

TEST_F(OutputCallback, AnEmptyRingPlaysSilenceOnEveryChannel) {
  auto state = output_state(2, {0.25f});
  std::vector<float> buffer(6, 7.0f);
  output_callback(state, buffer);
  EXPECT_EQ(buffer, (std::vector<float>{0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(counters_->output_underrun.load(), 2u);
  std::vector<float> again(4, 7.0f);
  output_callback(state, again);
  EXPECT_EQ(again, std::vector<float>(4, 0.0f));
  EXPECT_EQ(level_->load(), 0.0f);
}

TEST_F(OutputCallback, OutputLevelIsClampedAndIgnoresNaN) {
  auto state = output_state(1, {2.0f, -0.5f});
  std::vector<float> buffer(2);
  output_callback(state, buffer);
  EXPECT_EQ(level_->load(), 1.0f);
  auto nan_state = output_state(1, {kNaN, 0.125f});
  output_callback(nan_state, buffer);
  EXPECT_EQ(level_->load(), 0.125f);
}

TEST_F(OutputCallback, TeesWhatItPlaysIntoTheMonitorRing) {
  auto monitor = install_monitor();
  auto state = output_state(2, {0.5f, 0.25f});
  std::vector<float> buffer(6);
  output_callback(state, buffer);
  // Silence played for an empty ring is teed too.
  EXPECT_EQ(drain(monitor), (std::vector<float>{0.5f, 0.25f, 0.0f}));
}

TEST_F(OutputCallback, PlaysNormallyButDoesNotTeeWhileTheTeeIsHeldElsewhere) {
  auto monitor = install_monitor();
  auto state = output_state(1, {0.5f, 0.25f, 0.125f});
  std::vector<float> buffer(2);
  {
    auto held = tee_->lock();  // the audio thread swapping the producer
    output_callback(state, buffer);
  }
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_TRUE(drain(monitor).empty());
  std::vector<float> next(1);
  output_callback(state, next);
  EXPECT_EQ(drain(monitor), std::vector<float>{0.125f});

  quorvane::testing::throw_while_holding([this] { return tee_->lock(); });
  auto poisoned = output_state(1, {0.75f});
  output_callback(poisoned, next);
  EXPECT_EQ(next[0], 0.75f);
  EXPECT_TRUE(drain(monitor).empty());
}

// With pacing the output waits for the prime fill (at least its own buffer),
// drops what queued beyond it, plays, fades out when the ring cannot cover
// a buffer, counts the re-prime, waits again and fades back in.
TEST_F(OutputCallback, PacedOutputPrimesDropsTheStaleFadesAroundAnUnderrunAndPrimesAgain) {
  Ring ring = make_ring(512);
  auto pacing = std::make_shared<PathPacing>();
  pacing->block_frames.store(100);
  pacing->target_fill.store(150);  // no push yet: primes at the target less half a block, 100
  OutputCallbackState state{host_, tee_, std::move(ring.consumer), level_, 1, counters_, pacing};
  float next = 1.0f;
  auto queue = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(ring.producer.push(next++));
  };
  auto play = [&](size_t n) {
    std::vector<float> buffer(n, 7.0f);
    output_callback(state, buffer, platform::StreamTiming{std::chrono::microseconds(2500)});
    return buffer;
  };

  queue(60);
  EXPECT_EQ(play(40), std::vector<float>(40, 0.0f)) << "60 queued: still priming";
  queue(70);
  auto started = play(40);  // 130 queued: the oldest 30 are dropped
  EXPECT_EQ(started.front(), 31.0f);
  EXPECT_EQ(started.back(), 70.0f);
  EXPECT_EQ(counters_->output_trimmed.load(), 30u);
  EXPECT_EQ(pacing->resumes.load(), 1u);
  EXPECT_EQ(pacing->largest_request.load(), 40u);
  EXPECT_EQ(pacing->playback_latency_us.load(), 2500);
  EXPECT_EQ(play(40).front(), 71.0f);

  // 20 left for a buffer of 60: they play fading out, then silence.
  auto dry = play(60);
  EXPECT_EQ(counters_->output_reprimes.load(), 1u);
  EXPECT_EQ(pacing->reprimes.load(), 1u);
  for (size_t i = 1; i < 20; ++i) EXPECT_LT(dry[i] / (111.0f + i), dry[i - 1] / (110.0f + i)) << i;
  EXPECT_GT(dry[0], 100.0f);
  EXPECT_LT(dry[19], 130.0f / 20);
  EXPECT_EQ(std::vector<float>(dry.begin() + 20, dry.end()), std::vector<float>(40, 0.0f));

  // Primes again (dropping 131..180), then fades in over a millisecond.
  queue(50);
  EXPECT_EQ(play(30), std::vector<float>(30, 0.0f));
  queue(100);
  auto again = play(100);
  EXPECT_EQ(pacing->resumes.load(), 2u);
  EXPECT_LT(again[0], 181.0f / 10);
  EXPECT_LT(again[20] / 201.0f, again[40] / 221.0f);
  EXPECT_EQ(again[60], 241.0f) << "full level after the fade-in";
}

// A target beyond what the ring holds (a device that asks for more than it
// was made for) never leaves the output waiting for good: it plays once the
// ring is full.
TEST_F(OutputCallback, PrimingWaitsForNoMoreThanTheRingHolds) {
  Ring ring = make_ring(256);
  auto pacing = std::make_shared<PathPacing>();
  pacing->block_frames.store(100);
  pacing->target_fill.store(1000);
  OutputCallbackState state{host_, tee_, std::move(ring.consumer), level_, 1, counters_, pacing};
  for (int i = 1; i <= 255; ++i) ASSERT_TRUE(ring.producer.push(static_cast<float>(i)));
  std::vector<float> buffer(64, 7.0f);
  output_callback(state, buffer);
  EXPECT_EQ(buffer, std::vector<float>(64, 0.0f)) << "not full yet";
  ASSERT_TRUE(ring.producer.push(256.0f));
  output_callback(state, buffer);
  EXPECT_EQ(pacing->resumes.load(), 1u);
  EXPECT_EQ(buffer.front(), 1.0f);
  EXPECT_EQ(buffer.back(), 64.0f);
}

// The request the fill has to cover is what a request takes ahead of the
// device's time: a server that was busy and then asks for what it missed
// takes no more ahead than one on time (after a stall, nothing ahead),
// while one that asks for more on time does. Each callback reports the most since the value was last taken.
TEST_F(OutputCallback, ARequestThatComesLateAndAsksForMoreIsNotCountedAsLarger) {
  struct Step {
    uint64_t after_ms;  // since the previous request
    size_t frames;
    uint32_t counted;
  };
  ManualClock clock;
  Ring ring = make_ring(4096);
  for (int i = 0; i < 4000; ++i) ASSERT_TRUE(ring.producer.push(0.1f));
  auto pacing = std::make_shared<PathPacing>();
  OutputCallbackState state{host_, tee_, std::move(ring.consumer), level_, 1, counters_, pacing, &clock};
  for (const Step& step : {Step{5, 240, 240}, Step{5, 240, 240}, Step{10, 480, 240},  // 5 ms late: what it missed
                           Step{0, 240, 240},   // the rest of it at once
                           Step{2, 240, 240},   // early: counted as on time
                           Step{5, 480, 480},   // on time, asking for more
                           Step{40, 480, 0},    // after a stall: all of it missed
                           Step{5, 240, 240}}) {
    SCOPED_TRACE(::testing::Message() << step.frames << " frames after " << step.after_ms << " ms");
    clock.advance_ms(step.after_ms);
    std::vector<float> buffer(step.frames);
    output_callback(state, buffer);
    EXPECT_EQ(pacing->largest_request.exchange(0), step.counted);
  }
}

TEST_F(OutputCallback, MonitorCallbackPlaysTheMonitorRingOnEveryChannel) {
  Ring monitor = make_ring(8);
  monitor.producer.push(0.5f);
  MonitorCallbackState state{host_, std::move(monitor.consumer), 2};
  std::vector<float> buffer(5, 7.0f);
  monitor_callback(state, buffer);
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f, 0.0f}));
}

TEST(ProAudioJoin, OncePerThreadAndEachLineOncePerProcess) {
  using quorvane::testing::DiagLines;
  auto host = std::make_shared<platform::FakeAudioHost>();
  ProAudioLog logged;
  DiagLines log;
  auto run_on_new_thread = [&](int calls) {
    std::thread t([&] {
      for (int i = 0; i < calls; ++i) join_pro_audio_class(*host, logged);
    });
    t.join();
  };
  run_on_new_thread(3);
  EXPECT_EQ(host->pro_audio_calls(), 1u);
  run_on_new_thread(2);
  EXPECT_EQ(host->pro_audio_calls(), 2u);
  EXPECT_EQ(log.count_prefix("[quorvane] mmcss: "), 1u);
  EXPECT_TRUE(log.contains("[quorvane] mmcss: device callbacks joined the \"Pro Audio\" task class"));

  host->fail_pro_audio(platform::ProAudioFailure{"sched_setscheduler", "Operation not permitted (os error 1)"});
  run_on_new_thread(2);
  run_on_new_thread(1);
  EXPECT_EQ(host->pro_audio_calls(), 4u);
  EXPECT_EQ(log.count_prefix("[quorvane] mmcss: "), 2u);
  EXPECT_TRUE(
      log.contains("[quorvane] mmcss: sched_setscheduler failed (Operation not permitted (os error 1)); the "
                   "callback runs at default priority"));
}

}  // namespace
}  // namespace quorvane::engine
