#pragma once
// Joins two stretches of one stream without a click when the samples between
// them are dropped: `from` continues what was played before, `to` leads into
// what follows, and the result moves from one to the other along a raised
// cosine. The two gains always add up to one, so the result never swings
// beyond the larger of the two stretches: a voice clipped before the join
// stays within its level, and a loud one never goes past full scale (an
// equal-power fade swells by up to 3 dB where the stretches agree).
// Real-time safe: no allocation.
#include <cmath>
#include <numbers>
#include <span>

namespace quorvane::engine {

// out[i] = from[i] * (1 - w) + to[i] * w, w = sin^2(t), t rising from 0 to
// pi/2 over the block. The three spans have one length; `out` may be `from`
// or `to`.
inline void crossfade(std::span<const float> from, std::span<const float> to, std::span<float> out) {
  const size_t n = out.size();
  for (size_t i = 0; i < n; ++i) {
    const double s = std::sin(std::numbers::pi / 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
    const double w = s * s;
    out[i] = static_cast<float>(from[i] * (1.0 - w) + to[i] * w);
  }
}

}  // namespace quorvane::engine
