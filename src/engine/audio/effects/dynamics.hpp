#pragma once
// The per-sample building blocks that the voice chains share: level and time
// constant conversions, envelope follower, compressor and expander gains,
// crush blend and output clamp. All in 32-bit float; all real-time safe.
#include <cmath>

namespace quorvane::engine::effects {

// A level in dB as a linear amplitude 10^(dB/20).
inline float db_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }

// A time constant in seconds as a one-pole coefficient exp(-1 / (48000 T)).
inline float one_pole(float seconds) { return std::exp(-1.0f / (48000.0f * seconds)); }

struct EnvelopeFollower {
  float attack = 0.0f;
  float release = 0.0f;
  float env = 0.0f;

  float follow(float v) {
    const float level = std::fabs(v);
    const float c = level > env ? attack : release;
    env = (1.0f - c) * level + c * env;
    return env;
  }
};

// Above the threshold every dB of envelope gives k dB less gain (k = 1 - 1/ratio):
// 10^(20 log10(env / threshold) (-k) / 20), taken as (env / threshold)^(-k),
// the same value with one transcendental call instead of two.
inline float compressor_gain(float env, float threshold, float k) {
  if (!(env > threshold)) return 1.0f;
  return std::pow(env / threshold, -k);
}

// Below the threshold every dB of envelope costs `factor` dB of gain, never
// below the floor; a NaN gives the floor.
// 10^(20 log10(threshold / max(env, 1e-9)) (-factor) / 20), taken as a single power.
inline float expander_gain(float env, float threshold, float factor, float floor) {
  if (!(env < threshold)) return 1.0f;
  const float g = std::pow(threshold / std::fmax(env, 1e-9f), -factor);
  return std::fmax(floor, g);
}

// Mix of the value quantised to `levels` steps (halves away from zero) with
// the value itself.
inline float crush_blend(float v, float levels, float weight) {
  return std::round(levels * v) / levels * weight + v * (1.0f - weight);
}

// tanh in 32-bit float from one double-precision exponential: within one unit
// in the last place of std::tanh at about half its cost (the saturation
// stages run it on every sample). NaN stays NaN; +-inf gives +-1.
inline float saturate_tanh(float x) {
  const double a = std::fabs(static_cast<double>(x));
  if (a < 1e-5) return x;  // tanh x = x (1 - x^2 / 3 + ...): exact in float here
  if (a > 9.1) return std::copysign(1.0f, x);  // 1 - tanh 9.1 < 2.5e-8: rounds to 1
  const double e = std::exp(2.0 * a);
  return std::copysign(static_cast<float>((e - 1.0) / (e + 1.0)), x);
}

// min(0.95, max(-0.95, v)); a NaN comes out as -0.95, never as NaN.
inline float output_clamp(float v) { return std::fmin(0.95f, std::fmax(-0.95f, v)); }

}  // namespace quorvane::engine::effects
