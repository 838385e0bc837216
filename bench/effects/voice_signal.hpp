#pragma once
// A deterministic voice-like test signal for the benchmarks: a harmonic
// glottal tone with gliding pitch and vibrato, shaped by two formant peaks,
// spoken in syllables with pauses, over a quiet noise floor and with short
// fricative noise bursts.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "engine/audio/effects/biquad.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::bench {

inline std::vector<float> voice_like_signal(double seconds) {
  const size_t blocks = static_cast<size_t>(seconds * 48000.0) / engine::kBlockSize;
  std::vector<float> out(blocks * engine::kBlockSize);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  auto formant1 = engine::effects::peaking(700.0f, 2.0f, 12.0f);
  auto formant2 = engine::effects::peaking(1800.0f, 3.0f, 9.0f);
  double phase = 0.0;
  for (size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) / 48000.0;
    const double f0 = 150.0 + 60.0 * std::sin(2.0 * M_PI * 0.23 * t) + 4.0 * std::sin(2.0 * M_PI * 5.5 * t);
    phase += 2.0 * M_PI * f0 / 48000.0;
    double tone = 0.0;
    for (int h = 1; h <= 20; ++h) tone += std::sin(h * phase) / h;
    // Syllables at about 3.3 per second, with a pause every few seconds.
    const double syllable = std::max(0.0, std::sin(2.0 * M_PI * 3.3 * t));
    const bool pause = std::fmod(t, 4.0) > 3.2;
    const bool fricative = std::fmod(t, 1.7) < 0.08;
    float v = pause ? 0.0f : static_cast<float>(0.08 * std::sqrt(syllable) * tone);
    v = formant2.tick(formant1.tick(v));
    if (fricative && !pause) v += 0.05f * noise(rng);
    v += 0.002f * noise(rng);
    out[n] = v;
  }
  return out;
}

}  // namespace quorvane::bench
