// Per-block cost of the transform thread's fixed stages (noise-suppression
// stage with a pass-through suppressor, timing, health stamp, output gain,
// output gate, mute and push-to-talk around a Passthrough transform), the
// device callbacks, the chunk-size auto-adjust evaluation, and ring
// throughput.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "engine/audio/chunk_auto_adjust.hpp"
#include "engine/audio/device_callbacks.hpp"
#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/audio/fill_control.hpp"
#include "engine/audio/transform_loop.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/dsp/scripted_noise_suppressor.hpp"

namespace quorvane::engine {
namespace {

std::vector<float> test_signal(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.4f * std::sin(0.031f * static_cast<float>(i));
  return v;
}

// state.range(0): noise-suppression level (0 skips the suppressor).
void BM_TransformFixedStages(benchmark::State& state) {
  testing::reset_engine_settings();
  auto& settings = engine_settings();
  settings.noise_suppression_level.store(static_cast<uint8_t>(state.range(0)));
  settings.output_gate_threshold_db.store(-60.0f);
  settings.ptt_mode_enabled.store(true);
  settings.ptt_key_held.store(true);
  auto live = std::make_shared<LiveAudioControl>();
  live->set_voice_mod_params(std::nullopt, std::nullopt, 3.0f);
  BlockPipeline pipeline(
      TransformHost{kind::Passthrough{}, make_builtin_effect(kind::Passthrough{})},
      std::make_unique<LocalDenoiser>(std::make_unique<platform::ScriptedNoiseSuppressor>(std::vector<float>{0.9f})),
      live, std::make_shared<EngineHealth>());
  const auto signal = test_signal(kBlockSize);
  for (auto _ : state) {
    std::copy(signal.begin(), signal.end(), pipeline.input_block().begin());
    pipeline.run_block();
    benchmark::DoNotOptimize(pipeline.output_block().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlockSize));
  testing::reset_engine_settings();
}
BENCHMARK(BM_TransformFixedStages)->Arg(0)->Arg(2);

// One evaluation of the chunk-size auto-adjust with its gate open, a full
// timing history and drops reported every evaluation (never adding up to
// trouble: one event per 15 s, a millisecond at a time).
void BM_ChunkAutoAdjustEvaluation(benchmark::State& state) {
  ManualClock clock;
  EngineSettings settings;
  SidecarStats stats;
  LiveAudioControl live;
  TimingHistory timing;
  ChunkAutoAdjust adjust(kBlockSize, clock, settings, stats, &live);
  for (int i = 0; i < 60; ++i) timing.push(std::chrono::microseconds(500 + i));
  clock.advance_ms(6000);
  uint64_t block = 0;
  for (auto _ : state) {
    clock.advance_ms(10);
    timing.push(std::chrono::microseconds(500 + block % 7));
    if (block % 1500 == 0) stats.drop_events.fetch_add(1);
    stats.dropped_ms_total.fetch_add(block % 100 == 0 ? 1 : 0);
    adjust.evaluate(timing);
    ++block;
  }
  if (settings.chunk_size_override_ms.load() != 0) state.SkipWithError("the load was meant to stay calm");
}
BENCHMARK(BM_ChunkAutoAdjustEvaluation);

// One 10 ms device buffer through the input callback and one through the
// output callback (stereo), as a device would call them.
void BM_DeviceCallbacksPerBuffer(benchmark::State& state) {
  testing::reset_engine_settings();
  engine_settings().input_gate_threshold_db.store(-50.0f);
  Ring capture = make_ring(kEngineRingSamples);
  Ring processed = make_ring(kEngineRingSamples);
  InputCallbackState input;
  input.level = std::make_shared<AtomicF32>();
  input.capture = capture.producer;
  input.channels = 2;
  OutputCallbackState output;
  output.tee = std::make_shared<MonitorTee>();
  output.processed = processed.consumer;
  output.level = std::make_shared<AtomicF32>();
  output.channels = 2;
  struct NullHost final : platform::AudioHost {
    std::string_view name() const override { return "bench"; }
    std::expected<std::vector<platform::DevicePtr>, platform::HostError> devices() override { return {}; }
    std::expected<std::vector<platform::DevicePtr>, platform::HostError> devices_of(platform::Direction) override {
      return {};
    }
    platform::DevicePtr default_device(platform::Direction) override { return nullptr; }
    std::expected<void, platform::ProAudioFailure> join_pro_audio_class() override { return {}; }
  };
  auto host = std::make_shared<NullHost>();
  input.host = host;
  output.host = host;
  const auto in = test_signal(2 * kBlockSize);
  std::vector<float> out(2 * kBlockSize);
  std::vector<float> block(kBlockSize);
  for (auto _ : state) {
    input_callback(input, in);
    capture.consumer.pop_slice(block);  // the transform thread's side
    processed.producer.push_slice(block);
    output_callback(output, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlockSize));
  testing::reset_engine_settings();
}
BENCHMARK(BM_DeviceCallbacksPerBuffer);

// One block through the fill control with the drift resampler carrying the
// stream (as between two devices on different clocks), the output taking a
// block back out each time.
void BM_FillControlResamplingPerBlock(benchmark::State& state) {
  auto pacing = std::make_shared<PathPacing>();
  pacing->block_frames.store(kBlockSize);
  pacing->granted_request.store(kBlockSize);
  auto resampler = platform::VariableResampler::create();
  if (!resampler) {
    state.SkipWithError(resampler.error().c_str());
    return;
  }
  OutputFillControl fill(kBlockSize, 96, pacing, std::move(*resampler));
  Ring ring = make_ring(kEngineRingSamples);
  std::vector<float> block(kBlockSize), played(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.5f;
  pacing->reprimes.fetch_add(1);  // engages the drift loop
  for (auto _ : state) {
    fill.push(block, ring.producer, nullptr);
    ring.consumer.pop_slice(played);
  }
  if (pacing->resampler_delay.load() == 0) state.SkipWithError("the resampler never engaged");
}
BENCHMARK(BM_FillControlResamplingPerBlock);

// Single-thread ring throughput: one block pushed and popped per iteration.
void BM_RingBlockRoundTrip(benchmark::State& state) {
  Ring ring = make_ring(kEngineRingSamples);
  const auto block = test_signal(kBlockSize);
  std::vector<float> out(kBlockSize);
  for (auto _ : state) {
    ring.producer.push_slice(block);
    ring.consumer.pop_slice(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlockSize));
}
BENCHMARK(BM_RingBlockRoundTrip);

// The same, one sample at a time (how the callbacks move samples).
void BM_RingPerSample(benchmark::State& state) {
  Ring ring = make_ring(kEngineRingSamples);
  float sample = 0.0f;
  for (auto _ : state) {
    for (size_t i = 0; i < kBlockSize; ++i) ring.producer.push(static_cast<float>(i));
    for (size_t i = 0; i < kBlockSize; ++i) ring.consumer.pop(sample);
    benchmark::DoNotOptimize(sample);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlockSize));
}
BENCHMARK(BM_RingPerSample);

// Two threads: a producer thread pushes 480-sample blocks while the benchmark
// thread pops them; samples per second across threads.
void BM_RingTwoThreads(benchmark::State& state) {
  Ring ring = make_ring(kEngineRingSamples);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    const auto block = test_signal(kBlockSize);
    while (!done.load(std::memory_order_relaxed)) {
      if (ring.producer.push_slice(block) == 0) std::this_thread::yield();
    }
  });
  std::vector<float> out(kBlockSize);
  int64_t moved = 0;
  for (auto _ : state) {
    size_t got = 0;
    while (got < kBlockSize) got += ring.consumer.pop_slice(std::span(out).subspan(got));
    moved += static_cast<int64_t>(got);
    benchmark::DoNotOptimize(out.data());
  }
  done.store(true);
  producer.join();
  state.SetItemsProcessed(moved);
}
BENCHMARK(BM_RingTwoThreads)->UseRealTime();

}  // namespace
}  // namespace quorvane::engine

BENCHMARK_MAIN();
