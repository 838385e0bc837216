#pragma once
// Joins two stretches of one stream without a click when the samples between
// them are dropped: `from` continues what was played before, `to` leads into
// what follows, and the result moves from one to the other with equal power.
// Real-time safe: no allocation.
#include <cmath>
#include <numbers>
#include <span>

namespace quorvane::engine {

// out[i] = from[i] * cos(t) + to[i] * sin(t), t rising from 0 to pi/2 over
// the block. The three spans have one length; `out` may be `from` or `to`.
inline void crossfade(std::span<const float> from, std::span<const float> to, std::span<float> out) {
  const size_t n = out.size();
  for (size_t i = 0; i < n; ++i) {
    const double t = std::numbers::pi / 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    out[i] = static_cast<float>(from[i] * std::cos(t) + to[i] * std::sin(t));
  }
}

}  // namespace quorvane::engine
