// Per-block cost of every built-in voice and of the noise suppressor over a
// minute of voice-like audio (mean and worst block), and the cost of our pitch
// shift against Rubber Band and SoundTouch at -7 semitones on the same signal.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/audio/effects/pitch_effects.hpp"
#include "engine/audio/effects/pitch_shifter.hpp"
#include "engine/audio/local_denoiser.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "voice_signal.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr double kSignalSeconds = 60.0;
constexpr float kSemitones = -7.0f;

const std::vector<float>& signal() {
  static const std::vector<float> s = bench::voice_like_signal(kSignalSeconds);
  return s;
}

// This thread's CPU time in microseconds: unlike the wall clock it leaves out
// the time the thread was preempted, which on a busy machine would swamp the
// worst block.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// What one measurement costs by itself (the least of many empty ones).
double timer_overhead_us() {
  static const double overhead = [] {
    double least = 1e9;
    for (int i = 0; i < 2000; ++i) {
      const double start = thread_cpu_us();
      least = std::min(least, thread_cpu_us() - start);
    }
    return least;
  }();
  return overhead;
}

// Times `process_block(input block, output block)` on every block of the
// signal, once per benchmark iteration (a pass), in thread CPU time less the
// timer's own cost. Every pass runs the same minute of audio, so a block's
// least time over the passes is its own cost without the disturbance of a
// busy machine (preemption, a neighbour on the same core):
//   mean_us   the mean block, each block taken at its least time over the passes,
//   worst_us  the worst block, each block taken at its least time over the passes,
//   mean_pass_us  the mean block of the least disturbed pass,
//   worst_any_us  the worst block of all passes, disturbance included.
template <class F>
void run_timed_blocks(benchmark::State& state, F&& process_block) {
  const size_t block = engine::kBlockSize;
  const auto& input = signal();
  const size_t blocks = input.size() / block;
  std::vector<float> output(block);
  std::vector<double> least(blocks, 1e18);
  const double overhead = timer_overhead_us();
  double best_mean = 1e18, worst_any = 0.0;
  for (auto _ : state) {
    double total = 0.0;
    for (size_t b = 0; b < blocks; ++b) {
      const double start = thread_cpu_us();
      process_block(std::span<const float>(input).subspan(b * block, block), std::span<float>(output));
      const double us = std::max(0.0, thread_cpu_us() - start - overhead);
      benchmark::DoNotOptimize(output.data());
      total += us;
      least[b] = std::min(least[b], us);
      worst_any = std::max(worst_any, us);
    }
    best_mean = std::min(best_mean, total / static_cast<double>(blocks));
  }
  double least_total = 0.0;
  for (double us : least) least_total += us;
  state.counters["mean_us"] = least_total / static_cast<double>(blocks);
  state.counters["worst_us"] = *std::max_element(least.begin(), least.end());
  state.counters["mean_pass_us"] = best_mean;
  state.counters["worst_any_us"] = worst_any;
  state.counters["blocks_per_pass"] = static_cast<double>(blocks);
}

void BM_BuiltinKind(benchmark::State& state, const engine::TransformKind& kind) {
  auto effect = engine::make_builtin_effect(kind);
  run_timed_blocks(state, [&](std::span<const float> in, std::span<float> out) { effect->process(in, out); });
}

void BM_NoiseSuppressor(benchmark::State& state) {
  engine::LocalDenoiser denoiser(platform::make_webrtc_noise_suppressor());
  run_timed_blocks(state, [&](std::span<const float> in, std::span<float> out) {
    benchmark::DoNotOptimize(denoiser.process(in, out));
  });
}

#define QUORVANE_KIND_BENCH(name, value) \
  BENCHMARK_CAPTURE(BM_BuiltinKind, name, engine::TransformKind(value))->Iterations(5)->Unit(benchmark::kMillisecond)

QUORVANE_KIND_BENCH(passthrough, engine::kind::Passthrough{});
QUORVANE_KIND_BENCH(test_hard_clip, engine::kind::TestHardClip{0.05f});
QUORVANE_KIND_BENCH(pilot_radio, engine::kind::PilotRadio{});
QUORVANE_KIND_BENCH(telephone, engine::kind::Telephone{});
QUORVANE_KIND_BENCH(megaphone, engine::kind::Megaphone{});
QUORVANE_KIND_BENCH(robot, engine::kind::Robot{});
QUORVANE_KIND_BENCH(clean_studio_mic, engine::kind::CleanStudioMic{});
QUORVANE_KIND_BENCH(podcast_voice, engine::kind::PodcastVoice{});
QUORVANE_KIND_BENCH(reverb, engine::kind::Reverb{});
QUORVANE_KIND_BENCH(demon, engine::kind::Demon{});
QUORVANE_KIND_BENCH(autotune, engine::kind::Autotune{});
BENCHMARK(BM_NoiseSuppressor)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- pitch shift at -7 semitones: CPU per second of audio -------------------

struct PitchResult {
  double ms_per_audio_second = 0.0;
  double latency_ms = 0.0;
};
std::map<std::string, PitchResult>& pitch_results() {
  static std::map<std::string, PitchResult> results;
  return results;
}

template <class F>
void run_pitch(benchmark::State& state, const std::string& name, double latency_samples, F&& process_block) {
  // Thread CPU time of the least disturbed pass over the whole signal.
  const auto& input = signal();
  std::vector<float> output(engine::kBlockSize);
  double least_us = 1e18;
  for (auto _ : state) {
    const double start = thread_cpu_us();
    for (size_t at = 0; at + engine::kBlockSize <= input.size(); at += engine::kBlockSize) {
      process_block(std::span<const float>(input).subspan(at, engine::kBlockSize), std::span<float>(output));
      benchmark::DoNotOptimize(output.data());
    }
    least_us = std::min(least_us, thread_cpu_us() - start);
  }
  const double audio_seconds = static_cast<double>(input.size()) / 48000.0;
  const double ms = least_us / 1000.0 / audio_seconds;
  state.counters["ms_per_audio_s"] = ms;
  state.counters["latency_ms"] = latency_samples / 48.0;
  pitch_results()[name] = {ms, latency_samples / 48.0};
}

void BM_PitchOurs(benchmark::State& state) {
  engine::effects::PitchShifter shifter(std::pow(2.0f, kSemitones / 12.0f));
  run_pitch(state, "ours", engine::effects::PitchShifter::kLatency,
            [&](std::span<const float> in, std::span<float> out) {
              for (size_t i = 0; i < in.size(); ++i) out[i] = shifter.tick(in[i]);
            });
}

void rubber_band(benchmark::State& state, const std::string& name, RubberBand::RubberBandStretcher::Options options) {
  RubberBand::RubberBandStretcher stretcher(48000, 1, RubberBand::RubberBandStretcher::OptionProcessRealTime | options,
                                            1.0, std::pow(2.0, kSemitones / 12.0));
  stretcher.setMaxProcessSize(engine::kBlockSize);
  run_pitch(state, name, static_cast<double>(stretcher.getStartDelay()),
            [&](std::span<const float> in, std::span<float> out) {
              const float* in_channels[] = {in.data()};
              stretcher.process(in_channels, in.size(), false);
              float* out_channels[] = {out.data()};
              const int available = stretcher.available();
              if (available > 0)
                stretcher.retrieve(out_channels, std::min<size_t>(static_cast<size_t>(available), out.size()));
            });
}

void BM_PitchRubberBandDefault(benchmark::State& state) {
  rubber_band(state, "Rubber Band R2 (default engine)", RubberBand::RubberBandStretcher::DefaultOptions);
}
void BM_PitchRubberBandFormants(benchmark::State& state) {
  rubber_band(state, "Rubber Band R2, formants kept", RubberBand::RubberBandStretcher::OptionFormantPreserved);
}
void BM_PitchRubberBandFiner(benchmark::State& state) {
  rubber_band(state, "Rubber Band R3 (finer engine)", RubberBand::RubberBandStretcher::OptionEngineFiner);
}

void BM_PitchSoundTouch(benchmark::State& state) {
  soundtouch::SoundTouch touch;
  touch.setSampleRate(48000);
  touch.setChannels(1);
  touch.setPitchSemiTones(kSemitones);
  run_pitch(state, "SoundTouch", touch.getSetting(SETTING_INITIAL_LATENCY),
            [&](std::span<const float> in, std::span<float> out) {
              touch.putSamples(in.data(), static_cast<unsigned>(in.size()));
              touch.receiveSamples(out.data(), static_cast<unsigned>(out.size()));
            });
}

BENCHMARK(BM_PitchOurs)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchRubberBandDefault)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchRubberBandFormants)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchRubberBandFiner)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchSoundTouch)->Iterations(3)->Unit(benchmark::kMillisecond);

void print_pitch_ratios() {
  const auto& results = pitch_results();
  const auto ours = results.find("ours");
  if (ours == results.end() || ours->second.ms_per_audio_second <= 0.0) return;
  fmt::print("\nPitch shift at {} semitones, {:.0f} s of voice-like audio in 480-sample blocks:\n", kSemitones,
             kSignalSeconds);
  fmt::print("  {:<34} {:>10} {:>12} {:>14}\n", "", "ms / s", "latency ms", "cost vs ours");
  for (const auto& [name, r] : results)
    fmt::print("  {:<34} {:>10.2f} {:>12.1f} {:>13.2f}x\n", name, r.ms_per_audio_second, r.latency_ms,
               r.ms_per_audio_second / ours->second.ms_per_audio_second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_pitch_ratios();
  return 0;
}
