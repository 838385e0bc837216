// The pacing of the rings over simulated time: the real input and output
// callbacks and the transform thread's stages run in the order two device
// clocks call them, one at 48,000 Hz and one a little faster or slower, for
// minutes at a time. The processed ring must stay near its target without a
// drop once the drift loop has locked on, a stall must not leave its backlog
// behind, and the stream must stay continuous through all of it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>

#include "engine/audio/capture_intake.hpp"
#include "engine/audio/device_callbacks.hpp"
#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/audio/fill_control.hpp"
#include "engine/audio/transform_loop.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"
#include "platform/audio_fake/simulated_clocks.hpp"

namespace quorvane::engine {
namespace {

constexpr uint32_t kInputRate = 48000;
constexpr uint32_t kMargin = 96;
constexpr double kToneHz = 440.0;
constexpr float kToneAmplitude = 0.5f;

// How the two devices of a SimulatedPath run.
struct PathSetup {
  uint32_t output_rate = kInputRate;
  size_t output_period = kBlockSize;
  size_t input_period = kBlockSize;
  // Frames of the output clock by which its callbacks come after the
  // input's: where in the input's period the output asks.
  size_t output_offset = 0;
  // What the streams said their periods were when they were built; the
  // callbacks are told the real ones each time (0: the real ones).
  uint32_t built_input_period = 0;
  uint32_t built_output_period = 0;
  // Captures a ramp (the k-th sample captured is k + 1) instead of the tone,
  // so that each sample played tells when it was captured.
  bool ramp = false;
};

// The engine's path from the input callback to the output callback, with
// the transform thread's stages run right after each input callback.
class SimulatedPath {
 public:
  SimulatedPath(uint32_t output_rate, size_t output_period, size_t input_period = kBlockSize)
      : SimulatedPath(
            PathSetup{.output_rate = output_rate, .output_period = output_period, .input_period = input_period}) {}
  explicit SimulatedPath(const PathSetup& setup) : setup_(setup), output_rate_(setup.output_rate) {
    testing::reset_engine_settings();
    const uint32_t input_period =
        setup.built_input_period != 0 ? setup.built_input_period : static_cast<uint32_t>(setup.input_period);
    const uint32_t output_period =
        setup.built_output_period != 0 ? setup.built_output_period : static_cast<uint32_t>(setup.output_period);
    const PathRingSizes sizes = path_ring_sizes(kBlockSize, input_period, output_period, kMargin);
    Ring capture = make_ring(sizes.capture);
    Ring processed = make_ring(sizes.processed);
    pacing_->capture_period.store(input_period);
    pacing_->granted_request.store(output_period);
    pacing_->block_frames.store(static_cast<uint32_t>(kBlockSize));
    pacing_->target_fill.store(static_cast<uint32_t>(kBlockSize) + pacing_->request() + pacing_->push_jitter() +
                               kMargin);
    input_ = std::make_unique<InputCallbackState>(InputCallbackState{
        host_, level_, std::move(capture.producer), 1, counters_, nullptr, kBlockSize, pacing_, &clocks_});
    output_ = std::make_unique<OutputCallbackState>(
        OutputCallbackState{host_, nullptr, std::move(processed.consumer), level_, 1, counters_, pacing_, &clocks_});
    capture_ = std::move(capture.consumer);
    processed_ = std::move(processed.producer);
    auto resampler = platform::VariableResampler::create();
    EXPECT_TRUE(resampler.has_value());
    fill_ = std::make_unique<OutputFillControl>(kBlockSize, kMargin, pacing_, std::move(*resampler), clocks_);
    clocks_.add(kInputRate, setup.input_period, [this](size_t frames) { capture_frames(frames); });
    clocks_.add(
        setup.output_rate, setup.output_period, [this](size_t frames) { play_frames(frames); }, setup.output_offset);
  }
  ~SimulatedPath() { testing::reset_engine_settings(); }

  void run(double seconds) { clocks_.run_for(seconds); }
  double now() const { return clocks_.now(); }
  // What stops for `seconds`:
  // - Process: nothing runs; then the input device hands over what it
  //   captured meanwhile, a period at a time, before the transform thread
  //   gets to run;
  // - ProcessPeriodByPeriod: the same, but the transform thread keeps up
  //   with each period of the backlog as it comes (the thread and the
  //   input callback run side by side), so the backlog passes it;
  // - Output: only the output device stops asking for samples while the
  //   input goes on;
  // - Transform: only the transform thread, so the output runs dry.
  enum class Stalled { Process, ProcessPeriodByPeriod, Output, Transform };
  void stall(Stalled what, double seconds) {
    stalled_ = what;
    run(seconds);
    stalled_.reset();
    if (what == Stalled::Process || what == Stalled::ProcessPeriodByPeriod) {
      const size_t backlog = pending_capture_;
      pending_capture_ = 0;
      capture_frames_now(backlog, what == Stalled::ProcessPeriodByPeriod);
    }
    run_transform();
  }
  // The output device asks at irregular times: at each of its periods it
  // may wait (at most twice in a row) and then ask for all it waited for.
  void jitter_requests() { jittery_ = true; }
  // Every `blocks`-th block takes `took` to make (an audio sidecar's
  // exchange now and then).
  void slow_block_every(size_t blocks, std::chrono::nanoseconds took) {
    slow_every_ = blocks;
    slow_took_ = took;
  }

  // The transform thread wakes while the input callback is still writing
  // its next period: it takes the blocks of the first `frames` of it, then
  // the callback writes the rest.
  void split_next_period(size_t frames) { split_at_ = frames; }

  const AudioPathCounters& counters() const { return *counters_; }
  uint32_t target() const { return fill_->target(); }
  bool resampling() const { return pacing_->resampler_delay.load() != 0; }
  // The path's fill right after each push since the last call: what the
  // processed ring holds as the output device sees it (what is queued, plus
  // what the output callback took at its latest call and the device has not
  // played yet) and what waits in the capture ring.
  std::vector<size_t> take_fills() { return std::exchange(fills_, {}); }
  // The largest step between two neighbouring played samples since the last
  // call: a 440 Hz tone of 0.5 moves by at most 0.0288 per sample; a dropped
  // or repeated stretch, a gap or a hard cut moves by far more.
  float take_largest_step() { return std::exchange(largest_step_, 0.0f); }
  // The quietest cycle of the tone played since the last call: the smallest
  // peak of consecutive stretches of one cycle each. Stretches of a tone
  // crossfaded out of step cancel each other in the middle of the fade.
  float take_quietest_cycle() { return std::exchange(quietest_cycle_, 1.0f); }
  // The most the capture ring held right after a block was taken, since the
  // last call.
  size_t take_largest_backlog() { return std::exchange(largest_backlog_, 0); }
  // With a ramp: the shortest and the longest time (ms) from capturing a
  // sample to playing it, since the last call.
  std::pair<double, double> take_latency_range() {
    return {std::exchange(shortest_latency_ms_, 1e9), std::exchange(longest_latency_ms_, 0.0)};
  }
  // With a ramp: how often a whole sample played was not the one after the
  // previous whole sample (a drop, a repeat or a resampled stretch between),
  // since the last call.
  size_t take_ramp_breaks() { return std::exchange(ramp_breaks_, 0); }
  // The engine's own figure of that latency (ms; 0 while it has none).
  double latency_figure() const { return pacing_->latency_ms.load(); }
  size_t capture_capacity() const { return capture_.capacity(); }
  size_t processed_capacity() const { return processed_.capacity(); }
  // The most the processed ring held after a push, since the last call.
  size_t take_largest_fill() { return std::exchange(largest_fill_, 0); }

 private:
  void capture_frames(size_t frames) {
    if (stalled_ == Stalled::Process || stalled_ == Stalled::ProcessPeriodByPeriod) {
      pending_capture_ += frames;
      return;
    }
    capture_frames_now(frames);
  }
  void capture_frames_now(size_t frames, bool transform_each_period = true) {
    std::vector<float>& buffer = captured_buffer_;
    buffer.resize(frames);
    for (float& v : buffer) {
      v = setup_.ramp ? static_cast<float>(captured_ + 1)
                      : kToneAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz *
                                                                     static_cast<double>(captured_) / kInputRate));
      ++captured_;
    }
    // Servers hand a backlog over a period at a time.
    const size_t period = setup_.input_period;
    const platform::StreamTiming timing{std::chrono::microseconds(0), static_cast<uint32_t>(period)};
    for (size_t at = 0; at < buffer.size(); at += period) {
      auto delivery = std::span<const float>(buffer).subspan(at, std::min(period, buffer.size() - at));
      if (const size_t first = std::exchange(split_at_, 0); first != 0 && first < delivery.size()) {
        input_callback(*input_, delivery.first(first), timing);
        run_transform();
        delivery = delivery.subspan(first);
      }
      input_callback(*input_, delivery, timing);
      if (transform_each_period && stalled_ != Stalled::Transform) run_transform();
    }
  }
  void run_transform() {
    while (capture_.len() >= kBlockSize) {
      intake_.take(capture_, pipeline_.input_block(), counters_.get());
      largest_backlog_ = std::max(largest_backlog_, capture_.len());
      pipeline_.run_block();
      std::chrono::nanoseconds took{};
      if (slow_every_ != 0 && ++blocks_ % slow_every_ == 0) took = slow_took_;
      fill_->push(pipeline_.output_block(), processed_, counters_.get(), took);
      largest_fill_ = std::max(largest_fill_, processed_.capacity() - processed_.free_len());
      const double unplayed =
          std::max(0.0, static_cast<double>(last_pull_frames_) - (clocks_.now() - last_pull_at_) * output_rate_);
      // What the input captured since its latest callback: nothing, as the
      // transform runs right after the callbacks.
      fills_.push_back(processed_.capacity() - processed_.free_len() + static_cast<size_t>(unplayed) + capture_.len());
    }
  }
  void play_frames(size_t frames) {
    if (stalled_ && stalled_ != Stalled::Transform) return;
    if (jittery_) {
      waited_ += frames;
      random_ = random_ * 1103515245u + 12345u;
      if (waits_in_a_row_ < 2 && (random_ >> 16) % 4 == 0) {
        ++waits_in_a_row_;
        return;
      }
      frames = std::exchange(waited_, 0);
      waits_in_a_row_ = 0;
    }
    last_pull_at_ = clocks_.now();
    last_pull_frames_ = frames;
    played_buffer_.resize(frames);
    output_callback(*output_, played_buffer_,
                    platform::StreamTiming{std::chrono::microseconds(0), static_cast<uint32_t>(setup_.output_period)});
    if (setup_.ramp) {
      for (size_t j = 0; j < played_buffer_.size(); ++j) {
        const float v = played_buffer_[j];
        // Only whole samples: not the silence, nor a fade into or out of it.
        if (v < 1.0f || v != std::round(v)) continue;
        ramp_breaks_ += last_whole_ != 0.0f && v != last_whole_ + 1.0f;
        last_whole_ = v;
        const double ms =
            (clocks_.now() + static_cast<double>(j) / output_rate_ - static_cast<double>(v - 1.0f) / kInputRate) *
            1000.0;
        shortest_latency_ms_ = std::min(shortest_latency_ms_, ms);
        longest_latency_ms_ = std::max(longest_latency_ms_, ms);
      }
      return;
    }
    for (float v : played_buffer_) {
      largest_step_ = std::max(largest_step_, std::fabs(v - last_played_));
      last_played_ = v;
      cycle_peak_ = std::max(cycle_peak_, std::fabs(v));
      if (++cycle_at_ == kToneCycle) {
        quietest_cycle_ = std::min(quietest_cycle_, cycle_peak_);
        cycle_peak_ = 0.0f;
        cycle_at_ = 0;
      }
    }
  }

  PathSetup setup_;
  platform::SimulatedClocks clocks_;
  std::shared_ptr<platform::FakeAudioHost> host_ = std::make_shared<platform::FakeAudioHost>();
  std::shared_ptr<AtomicF32> level_ = std::make_shared<AtomicF32>(0.0f);
  std::shared_ptr<AudioPathCounters> counters_ = std::make_shared<AudioPathCounters>();
  std::shared_ptr<PathPacing> pacing_ = std::make_shared<PathPacing>();
  std::unique_ptr<InputCallbackState> input_;
  std::unique_ptr<OutputCallbackState> output_;
  RingConsumer capture_;
  RingProducer processed_;
  BlockPipeline pipeline_{TransformHost{kind::Passthrough{}, make_builtin_effect(kind::Passthrough{})}, nullptr,
                          nullptr, nullptr};
  CaptureIntake intake_{kBlockSize, pacing_};
  std::unique_ptr<OutputFillControl> fill_;
  std::optional<Stalled> stalled_;
  bool jittery_ = false;
  size_t slow_every_ = 0;
  size_t blocks_ = 0;
  std::chrono::nanoseconds slow_took_{};
  size_t waited_ = 0;
  size_t waits_in_a_row_ = 0;
  uint32_t random_ = 1;
  size_t largest_backlog_ = 0;
  size_t largest_fill_ = 0;
  double shortest_latency_ms_ = 1e9;
  double longest_latency_ms_ = 0.0;
  size_t pending_capture_ = 0;
  size_t split_at_ = 0;
  size_t ramp_breaks_ = 0;
  float last_whole_ = 0.0f;
  uint64_t captured_ = 0;
  uint32_t output_rate_;
  double last_pull_at_ = 0.0;
  size_t last_pull_frames_ = 0;
  std::vector<size_t> fills_;
  std::vector<float> captured_buffer_;
  std::vector<float> played_buffer_;
  float last_played_ = 0.0f;
  float largest_step_ = 0.0f;
  static constexpr size_t kToneCycle = static_cast<size_t>(kInputRate / kToneHz);
  size_t cycle_at_ = 0;
  float cycle_peak_ = 0.0f;
  float quietest_cycle_ = 1.0f;
};

constexpr float kToneStep = static_cast<float>(2.0 * std::numbers::pi * kToneHz / kInputRate * kToneAmplitude);

struct DriftCase {
  uint32_t output_rate;
  size_t output_period;
};

class ClockDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(ClockDrift, TenMinutesStayWithinABlockOfTheTargetWithoutADropOnceLocked) {
  const DriftCase c = GetParam();
  SimulatedPath path(c.output_rate, c.output_period);
  path.run(1.0);
  (void)path.take_largest_step();  // the start: silence, then the tone at full level
  path.run(119.0);           // the drift loop locks on
  const uint64_t trimmed = path.counters().output_trimmed.load();
  const uint64_t reprimes = path.counters().output_reprimes.load();
  (void)path.take_fills();
  float step = 0.0f;
  for (int minute = 0; minute < 8; ++minute) {
    path.run(60.0);
    step = std::max(step, path.take_largest_step());
  }
  // The fill after each push, averaged over a second: with requests larger
  // than a block it swings by a request from push to push.
  const auto fills = path.take_fills();
  ASSERT_GT(fills.size(), 40000u);
  const long target = path.target();
  for (size_t at = 0; at + 100 <= fills.size(); at += 100) {
    double sum = 0;
    for (size_t i = at; i < at + 100; ++i) sum += static_cast<double>(fills[i]);
    ASSERT_NEAR(sum / 100.0, static_cast<double>(target), static_cast<double>(kBlockSize)) << "second " << at / 100;
  }
  if (c.output_period <= kBlockSize) {
    const auto [low, high] = std::ranges::minmax(fills);
    EXPECT_GE(static_cast<long>(low), target - static_cast<long>(kBlockSize));
    EXPECT_LE(static_cast<long>(high), target + static_cast<long>(kBlockSize));
  }
  EXPECT_EQ(path.counters().output_trimmed.load(), trimmed) << "no block dropped after the first two minutes";
  EXPECT_EQ(path.counters().output_reprimes.load(), reprimes) << "no underrun after the first two minutes";
  EXPECT_EQ(path.counters().capture_trimmed.load(), 0u);
  EXPECT_EQ(path.counters().processed_dropped.load(), 0u);
  EXPECT_LT(step, kToneStep * 1.1f) << "the stream stays continuous while the resampler steers it";
}

INSTANTIATE_TEST_SUITE_P(Rates, ClockDrift,
                         ::testing::Values(DriftCase{48048, kBlockSize}, DriftCase{47952, kBlockSize},
                                           DriftCase{48048, 256}, DriftCase{47952, 1024}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) {
                           return "Output" + std::to_string(info.param.output_rate) + "HzRequests" +
                                  std::to_string(info.param.output_period);
                         });

TEST(RingPacing, OneClockNeedsNoResamplingAndPlaysTheToneUntouched) {
  SimulatedPath path(kInputRate, kBlockSize);
  path.run(1.0);
  (void)path.take_largest_step();
  const uint64_t trimmed_at_start = path.counters().output_trimmed.load();  // what queued before the output began
  EXPECT_LT(trimmed_at_start, 2 * kBlockSize);
  path.run(60.0);
  EXPECT_LT(path.take_largest_step(), kToneStep * 1.01f);
  EXPECT_EQ(path.counters().output_trimmed.load(), trimmed_at_start);
  EXPECT_EQ(path.counters().output_reprimes.load(), 0u);
  EXPECT_FALSE(path.resampling());
  const auto fills = path.take_fills();
  EXPECT_LE(*std::ranges::max_element(fills), path.target() + kBlockSize);
}

// Now and then a slow block raises the target, which then sinks again: the
// fill's distance from a moving target is no clock drift, and the drift loop
// does not steer on it (on one clock it never engages), nor does the delay
// creep up.
TEST(RingPacing, ATargetThatMovesIsNoClockDrift) {
  SimulatedPath path(kInputRate, kBlockSize);
  path.slow_block_every(300, std::chrono::milliseconds(8));
  path.run(1.0);
  const uint64_t reprimes = path.counters().output_reprimes.load();
  (void)path.take_fills();
  path.run(120.0);
  EXPECT_FALSE(path.resampling());
  EXPECT_EQ(path.counters().output_reprimes.load(), reprimes);
  const auto fills = path.take_fills();
  EXPECT_LE(*std::ranges::max_element(fills), path.target() + 384 + 144) << "a raised target at most, and 3 ms";
}

// At 2048-frame periods the transform thread once takes a block while the
// input callback is halfway through writing its period: what waits in the
// capture ring then lies off the pattern the periods make, and the target
// allows for that from then on. That step of the target is no clock drift:
// on one clock the drift loop never engages, and every sample plays once,
// in order.
TEST(RingPacing, ABlockTakenWhileAPeriodIsWrittenIsNoClockDrift) {
  SimulatedPath path(PathSetup{.output_period = 2048, .input_period = 2048, .ramp = true});
  path.run(5.0);
  const uint64_t trimmed = path.counters().output_trimmed.load();
  path.split_next_period(1040);
  path.run(60.0);
  EXPECT_FALSE(path.resampling());
  EXPECT_EQ(path.counters().output_trimmed.load(), trimmed);
  EXPECT_EQ(path.counters().processed_dropped.load(), 0u);
  EXPECT_EQ(path.take_ramp_breaks(), 0u) << "every sample once, in order";
}

// After a stall of 300 ms the delay it built up is dropped again within two
// seconds, back to within 3 ms of the target, not only to within a block:
// on the capture side when the whole process stood still and the backlog
// came at once (the output ran dry and re-primed meanwhile); on the output
// side when the backlog came period by period and the transform thread kept
// up with it, or when only the output device stopped asking (the ring held on
// to the voice, which is then trimmed with a crossfade, keeping the stream
// continuous). A transform thread that stalls alone runs the output dry: it
// primes again to the target and the blocks that come late in a burst are
// not kept as extra delay either.
TEST(RingPacing, AfterAStallTheFillIsBackAtTargetWithinTwoSeconds) {
  using Stalled = SimulatedPath::Stalled;
  constexpr long kBackWithin = 144;  // 3 ms
  struct Case {
    Stalled what;
    const char* name;
    bool runs_dry;
  };
  for (const size_t period : {kBlockSize, size_t{2048}})
    for (const Case& c :
         {Case{Stalled::Process, "process stalled", false},
          Case{Stalled::ProcessPeriodByPeriod, "process stalled, backlog period by period", false},
          Case{Stalled::Output, "output stalled", false}, Case{Stalled::Transform, "transform stalled", true}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", periods of " << period);
      SimulatedPath path(48048, period, period);
      path.run(30.0);
      (void)path.take_largest_step();
      (void)path.take_quietest_cycle();
      path.stall(c.what, 0.3);
      path.run(2.0);
      (void)path.take_fills();
      (void)path.take_largest_backlog();
      path.run(5.0);
      const auto fills = path.take_fills();
      const long target = path.target();
      EXPECT_LE(static_cast<long>(*std::ranges::max_element(fills)), target + kBackWithin);
      EXPECT_GE(static_cast<long>(*std::ranges::min_element(fills)), target - kBackWithin);
      EXPECT_LT(path.take_largest_backlog(), std::max(period, kBlockSize)) << "no captured backlog is carried on";
      EXPECT_EQ(path.counters().output_reprimes.load() > 0, c.runs_dry);
      EXPECT_EQ(path.counters().processed_dropped.load(), 0u) << "no block is cut short";
      if (c.what == Stalled::Process) {
        EXPECT_GT(path.counters().capture_trimmed.load(), 0u);
      } else if (c.what == Stalled::Output) {
        EXPECT_GE(path.counters().output_trimmed.load(), 25u * kBlockSize);
      // A crossfade of two stretches of one tone moves little faster than
      // the tone; a cut jumps by up to the tone's whole swing.
        EXPECT_LT(path.take_largest_step(), kToneStep * 1.5f);
      // The joins meet the tone in step: no cycle comes out quieter.
        EXPECT_GT(path.take_quietest_cycle(), 0.9f * kToneAmplitude);
      }
    }
}

// An output device that asks late and then for more at once (a server busy
// for a few milliseconds) is covered by the target, which follows the
// largest request seen: once that was seen, the ring never runs dry, trims
// included, and the fill stays near the target.
TEST(RingPacing, JitteryRequestsNeverRunTheOutputDry) {
  SimulatedPath path(kInputRate, 240);
  path.jitter_requests();
  path.run(1.0);
  const uint64_t reprimes = path.counters().output_reprimes.load();
  (void)path.take_fills();
  path.run(120.0);
  EXPECT_EQ(path.counters().output_reprimes.load(), reprimes);
  EXPECT_EQ(path.counters().processed_dropped.load(), 0u);
  const auto fills = path.take_fills();
  double sum = 0;
  for (size_t fill : fills) sum += static_cast<double>(fill);
  EXPECT_NEAR(sum / static_cast<double>(fills.size()), static_cast<double>(path.target()), 144.0);
}

// A block that is slow to make (an audio sidecar's exchange) raises the
// target at once by what it took, so that the output does not run dry while
// the next slow one is made; so does a block that comes later than the
// input's periods explain (a busy server handed a period over late), by how
// late it came. The allowance sinks by a millisecond a second afterwards.
// A block held up for longer than a block raises it by a block only, and
// one that comes much later (a stall, which the trims deal with) raises
// nothing.
TEST(RingPacing, ASlowOrLateBlockRaisesTheTargetUpToABlock) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds took;
    uint64_t late_ms;
    uint32_t raised;  // samples the target rises by
  };
  for (const Case& c :
       {Case{milliseconds(0), 0, 0}, Case{milliseconds(5), 0, 240}, Case{milliseconds(15), 0, kBlockSize},
        Case{milliseconds(300), 0, kBlockSize}, Case{milliseconds(0), 6, 288}, Case{milliseconds(0), 15, kBlockSize},
        Case{milliseconds(0), 300, 0}, Case{milliseconds(2), 4, 192}}) {
    SCOPED_TRACE(::testing::Message() << c.took.count() << " ms to make, " << c.late_ms << " ms late");
    auto pacing = std::make_shared<PathPacing>();
    pacing->granted_request.store(kBlockSize);
    pacing->capture_period.store(kBlockSize);
    auto resampler = platform::VariableResampler::create();
    ASSERT_TRUE(resampler.has_value());
    ManualClock clock;
    OutputFillControl fill(kBlockSize, kMargin, pacing, std::move(*resampler), clock);
    Ring ring = make_ring(kEngineRingSamples);
    const std::vector<float> block(kBlockSize, 0.0f);
    auto push_after = [&](uint64_t ms, milliseconds took = {}) {
      clock.advance_ms(ms);
      fill.push(block, ring.producer, nullptr, took);
      ring.consumer.discard(ring.consumer.len());
    };
    for (int i = 0; i < 10; ++i) push_after(10);
    const uint32_t before = fill.target();
    push_after(10 + c.late_ms, c.took);
    EXPECT_EQ(fill.target(), before + c.raised);
    EXPECT_EQ(pacing->target_fill.load(), before + c.raised);
    for (int i = 0; i < 100; ++i) push_after(10);  // one second
    EXPECT_NEAR(static_cast<double>(fill.target()), static_cast<double>(before + c.raised - std::min(c.raised, 48u)),
                3.0);
  }
}

}  // namespace
}  // namespace quorvane::engine

namespace quorvane::engine {
namespace {

// A graph that runs long periods (a raised minimum quantum, a device that
// needs them: 1024 or 2048 frames) hands a period's blocks over at once and
// asks for a whole period at once, and may run them although the streams
// said a short one when they were built. None of that is a stall: nothing
// is dropped, trimmed or run dry, and a sample takes at most a block, two
// periods and 5 ms from the microphone to the output, whichever part of the
// input's period the output asks in. The engine's own figure of that delay
// is within a couple of milliseconds of it.
struct LongPeriodCase {
  size_t period;
  size_t output_offset;  // frames into the input's period where the output asks
};

class LongPeriods : public ::testing::TestWithParam<LongPeriodCase> {};

TEST_P(LongPeriods, NothingIsDroppedAndASampleTakesAtMostABlockTwoPeriodsAndFiveMs) {
  const LongPeriodCase c = GetParam();
  SimulatedPath path(PathSetup{.output_period = c.period,
                               .input_period = c.period,
                               .output_offset = c.output_offset,
                               .built_input_period = 128,
                               .built_output_period = 128,
                               .ramp = true});
  path.run(3.0);  // starts and settles
  const uint64_t trimmed = path.counters().output_trimmed.load();
  const uint64_t reprimes = path.counters().output_reprimes.load();
  (void)path.take_latency_range();
  path.run(60.0);
  EXPECT_EQ(path.counters().capture_trimmed.load(), 0u) << "no period is taken for a stall";
  EXPECT_EQ(path.counters().output_trimmed.load(), trimmed) << "nothing trimmed once started";
  EXPECT_EQ(path.counters().output_reprimes.load(), reprimes) << "never runs dry once started";
  EXPECT_EQ(path.counters().capture_dropped.load(), 0u) << "the capture ring holds what comes";
  EXPECT_EQ(path.counters().processed_dropped.load(), 0u) << "the processed ring holds what comes";
  const auto [shortest, longest] = path.take_latency_range();
  const double ceiling = (static_cast<double>(kBlockSize + 2 * c.period) / kInputRate) * 1000.0 + 5.0;
  std::printf("period %zu, output %zu frames in: %.1f to %.1f ms (at most %.1f); the engine says %.1f ms\n", c.period,
              c.output_offset, shortest, longest, ceiling, path.latency_figure());
  EXPECT_LE(longest, ceiling);
  EXPECT_NEAR(path.latency_figure(), (shortest + longest) / 2, 2.0 + (longest - shortest) / 2);
}

INSTANTIATE_TEST_SUITE_P(Periods, LongPeriods,
                         ::testing::Values(LongPeriodCase{1024, 0}, LongPeriodCase{1024, 700}, LongPeriodCase{2048, 0},
                                           LongPeriodCase{2048, 300}, LongPeriodCase{2048, 1500},
                                           LongPeriodCase{128, 0}, LongPeriodCase{120, 50}),
                         [](const ::testing::TestParamInfo<LongPeriodCase>& info) {
                           return "Period" + std::to_string(info.param.period) + "OutputAt" +
                                  std::to_string(info.param.output_offset);
                         });

// Two clocks at long periods: the drift loop locks on without taking the
// periods' blocks for a fill above the target, and nothing is dropped once
// it has.
TEST(RingPacing, LongPeriodsOnDriftingClocksLockOnWithoutADrop) {
  for (const DriftCase c : {DriftCase{48048, 1024}, DriftCase{47952, 2048}}) {
    SCOPED_TRACE(::testing::Message() << "output at " << c.output_rate << " Hz, periods of " << c.output_period);
    SimulatedPath path(
        PathSetup{.output_rate = c.output_rate, .output_period = c.output_period, .input_period = c.output_period});
    path.run(120.0);
    const uint64_t trimmed = path.counters().output_trimmed.load();
    const uint64_t reprimes = path.counters().output_reprimes.load();
    path.run(180.0);
    EXPECT_EQ(path.counters().output_trimmed.load(), trimmed);
    EXPECT_EQ(path.counters().output_reprimes.load(), reprimes);
    EXPECT_EQ(path.counters().capture_trimmed.load(), 0u);
    EXPECT_EQ(path.counters().processed_dropped.load(), 0u);
  }
}

}  // namespace
}  // namespace quorvane::engine

namespace quorvane::engine {
namespace {

// Blocks that are slow to make (an audio sidecar's exchange) raise the target
// by up to a block: at 2048-frame periods that is more than 100 ms of path,
// which the rings are made large enough for.
TEST(RingPacing, SlowBlocksAtLongPeriodsStillFitTheRings) {
  SimulatedPath path(PathSetup{.output_period = 2048, .input_period = 2048});
  path.slow_block_every(40, std::chrono::milliseconds(9));
  path.run(3.0);
  (void)path.take_largest_fill();
  const uint64_t trimmed = path.counters().output_trimmed.load();
  const uint64_t reprimes = path.counters().output_reprimes.load();
  path.run(60.0);
  EXPECT_EQ(path.counters().output_trimmed.load(), trimmed);
  EXPECT_EQ(path.counters().output_reprimes.load(), reprimes);
  EXPECT_EQ(path.counters().processed_dropped.load(), 0u);
  EXPECT_EQ(path.counters().capture_trimmed.load(), 0u);
  std::printf("largest processed fill %zu of %zu\n", path.take_largest_fill(), path.processed_capacity());
}

}  // namespace
}  // namespace quorvane::engine

namespace quorvane::engine {
namespace {

// The latency figure is shown only once the output has played for a second
// since it started: what the devices and the fill say in the first half of
// it (here the input device's first reports, 400 ms late) never shows. A
// re-prime keeps the figure shown until the new one has settled.
TEST(RingPacing, TheLatencyFigureWaitsUntilTheOutputHasSettled) {
  auto pacing = std::make_shared<PathPacing>();
  pacing->capture_period.store(kBlockSize);
  pacing->playback_latency_us.store(6000);
  auto resampler = platform::VariableResampler::create();
  ASSERT_TRUE(resampler.has_value());
  ManualClock clock;
  clock.advance_ms(1000);
  auto shown = std::make_shared<AtomicF32>(0.0f);
  OutputFillControl fill(kBlockSize, 0, pacing, std::move(*resampler), clock, shown);
  Ring ring = make_ring(kEngineRingSamples);
  const std::vector<float> block(kBlockSize, 0.0f);
  // One block a block apart, captured just now and played at once: the path
  // holds the block (10 ms, its target), and the devices add their own.
  auto push = [&](int64_t capture_us) {
    clock.advance_ms(10);
    pacing->capture_latency_us.store(capture_us);
    pacing->last_capture_ns.store(steady_ns(clock));
    fill.push(block, ring.producer, nullptr);
    ring.consumer.discard(ring.consumer.len());
  };
  pacing->resumes.fetch_add(1);  // the output starts playing
  for (int i = 1; i < 100; ++i) {
    push(i <= 20 ? 400'000 : 4000);
    ASSERT_EQ(shown->load(), 0.0f) << "block " << i;
  }
  push(4000);
  EXPECT_NEAR(shown->load(), 4.0f + 10.0f + 6.0f, 0.1f);
  EXPECT_EQ(pacing->latency_ms.load(), shown->load());

  pacing->resumes.fetch_add(1);  // ran dry, and plays again
  for (int i = 1; i < 100; ++i) {
    push(i <= 20 ? 400'000 : 10'000);
    ASSERT_NEAR(shown->load(), 20.0f, 0.1f) << "block " << i;
  }
  push(10'000);
  EXPECT_NEAR(shown->load(), 10.0f + 10.0f + 6.0f, 0.1f);
}

}  // namespace
}  // namespace quorvane::engine
