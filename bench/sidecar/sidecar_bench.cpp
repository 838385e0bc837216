// One 480-sample block out to audio_double and back, driven one block at a
// time as the transform thread does. Reports the median and 99th percentile
// of the per-block round trip beside Google Benchmark's mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "common/diag.hpp"
#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"

namespace {

using namespace quorvane::engine;

void BM_AudioDoubleRoundTrip(benchmark::State& state) {
  quorvane::diag::set_observer(nullptr);
  auto transform = spawn_audio_sidecar("audio_double", {}, 1);
  if (!transform) {
    state.SkipWithError(transform.error().text.c_str());
    return;
  }
  std::vector<float> input(480), output(480);
  for (size_t i = 0; i < input.size(); ++i) input[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
  // Warm the pipes and the child's pages.
  for (int i = 0; i < 200; ++i) (*transform)->process(input, output);

  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    (*transform)->process(input, output);
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(output.data());
    if (micros.size() < micros.capacity())
      micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  if (auto failure = (*transform)->failure()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  std::sort(micros.begin(), micros.end());
  auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = micros.back();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 2);
}
BENCHMARK(BM_AudioDoubleRoundTrip)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
