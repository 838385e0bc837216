/*
 * Makes repeatable input for the effect tests, feeds it through a transform and measures what
 * comes out. The generators return mono float samples at kRate, run_blocks cuts them into the
 * blocks an engine::Transform takes, and rms, db and dominant_frequency turn the result into
 * numbers to compare. Nothing is kept between calls here; state that lasts from block to block
 * belongs to the transform passed in.
 */
#pragma once
// Generated test signals and simple measurements for the effect tests.
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "engine/audio/transform.hpp"

namespace quorvane::testing {

inline constexpr double kRate = 48000.0;

inline std::vector<float> sine(double hz, double amplitude, size_t samples, double phase = 0.0) {
  std::vector<float> out(samples);
  for (size_t n = 0; n < samples; ++n)
    out[n] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(n) / kRate + phase));
  return out;
}

inline std::vector<float> square(double hz, double amplitude, size_t samples) {
  std::vector<float> out(samples);
  for (size_t n = 0; n < samples; ++n)
    out[n] = static_cast<float>(std::fmod(hz * static_cast<double>(n) / kRate, 1.0) < 0.5 ? amplitude : -amplitude);
  return out;
}

// The fixed default seed gives the same samples on each call, so limits tuned to them stay valid.
// The mean is zero, so the standard deviation is also the expected RMS; a finite run only comes
// close to it.
inline std::vector<float> white_noise(double rms, size_t samples, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist(0.0, rms);
  std::vector<float> out(samples);
  for (auto& v : out) v = static_cast<float>(dist(rng));
  return out;
}

inline double rms(std::span<const float> x) {
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// For ratios of amplitudes, not of powers: 10 gives 20 dB. A ratio of 0 gives minus infinity.
inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// Runs `input` through the transform in consecutive 480-sample blocks (the
// last one zero-padded); the result has the padded length.
inline std::vector<float> run_blocks(engine::Transform& transform, std::span<const float> input) {
  // Rounds up: 1000 samples give (1000 + 479) / 480 = 3 blocks, and an empty input gives none.
  const size_t blocks = (input.size() + engine::kBlockSize - 1) / engine::kBlockSize;
  std::vector<float> padded(blocks * engine::kBlockSize, 0.0f);
  std::copy(input.begin(), input.end(), padded.begin());
  std::vector<float> out(padded.size(), 0.0f);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t at = b * engine::kBlockSize;
    transform.process(std::span<const float>(padded).subspan(at, engine::kBlockSize),
                      std::span<float>(out).subspan(at, engine::kBlockSize));
  }
  return out;
}

// The frequency of the strongest component of `x` between lo and hi Hz:
// a Hann-weighted DFT searched in 1 Hz steps, then refined to 0.02 Hz.
inline double dominant_frequency(std::span<const float> x, double lo, double hi) {
  const size_t n = x.size();
  std::vector<double> weighted(n);
  for (size_t i = 0; i < n; ++i)
    weighted[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
  const auto power = [&](double hz) {
    double re = 0.0, im = 0.0;
    const double step = 2.0 * M_PI * hz / kRate;
    for (size_t i = 0; i < n; ++i) {
      re += weighted[i] * std::cos(step * static_cast<double>(i));
      im -= weighted[i] * std::sin(step * static_cast<double>(i));
    }
    return re * re + im * im;
  };
  const auto search = [&](double from, double to, double step) {
    // Power is never negative, so starting at -1 lets the first candidate win even when the signal
    // is silent.
    double best_hz = from, best = -1.0;
    for (double hz = from; hz <= to; hz += step) {
      const double p = power(hz);
      if (p > best) {
        best = p;
        best_hz = hz;
      }
    }
    return best_hz;
  };
  const double coarse = search(lo, hi, 1.0);
  // The fine search reaches 1 Hz to either side of the coarse peak, so the result can lie slightly
  // outside lo to hi.
  return search(coarse - 1.0, coarse + 1.0, 0.02);
}

}  // namespace quorvane::testing
