#pragma once
// One second-order section in direct form I, designed with the RBJ Audio EQ
// Cookbook formulas at 48 kHz in 32-bit float and normalised so that a0 = 1.
// tick() is real-time safe; the design functions are too (no allocation).
#include <cmath>

namespace quorvane::engine::effects {

inline constexpr float kSampleRate = 48000.0f;

struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

  float tick(float x) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

namespace detail {
struct Angle {
  float cos_w0;
  float alpha;
};
inline Angle angle(float f0, float q) {
  const float w0 = 2.0f * static_cast<float>(M_PI) * f0 / kSampleRate;
  return {std::cos(w0), std::sin(w0) / (2.0f * q)};
}
inline Biquad normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
  Biquad f;
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = a1 / a0;
  f.a2 = a2 / a0;
  return f;
}
}  // namespace detail

inline Biquad high_pass(float f0, float q) {
  const auto [c, alpha] = detail::angle(f0, q);
  return detail::normalised((1.0f + c) / 2.0f, -(1.0f + c), (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha);
}

inline Biquad low_pass(float f0, float q) {
  const auto [c, alpha] = detail::angle(f0, q);
  return detail::normalised((1.0f - c) / 2.0f, 1.0f - c, (1.0f - c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha);
}

inline Biquad peaking(float f0, float q, float gain_db) {
  const auto [c, alpha] = detail::angle(f0, q);
  const float a = std::pow(10.0f, gain_db / 40.0f);
  return detail::normalised(1.0f + alpha * a, -2.0f * c, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * c,
                            1.0f - alpha / a);
}

}  // namespace quorvane::engine::effects
