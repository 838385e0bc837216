#pragma once
// Where to join a stream after dropping samples so that the crossfade meets
// the signal in step with itself: on a voiced sound or a tone, two stretches
// whose cycles are out of step cancel each other in the middle of the fade,
// which is heard as a dip and a warble; a join shifted by the right part of
// a cycle is not heard at all. The offset whose stretch correlates best with
// where the stream comes from wins (normalised by the candidate's energy, so
// that a loud stretch does not win by loudness alone).
// Real-time safe: plain arithmetic, no allocation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace quorvane::engine {

// The offset in [lowest, highest] at which `to` goes on best from `from`:
// the one whose `window` samples of `to` are most like the first `window`
// of `from`. `to` must hold highest + window samples, `from` window.
inline size_t best_join_offset(std::span<const float> from, std::span<const float> to, size_t lowest, size_t highest,
                               size_t window) {
  size_t best = highest;
  double best_score = -1e300;
  double energy = 0.0;
  for (size_t i = 0; i < window; ++i) energy += static_cast<double>(to[highest + i]) * to[highest + i];
  // From the highest offset down: the energy of each candidate's window is
  // the previous one's with one sample moved in and one out. Ties go to the
  // larger offset, which drops what was asked for.
  for (size_t offset = highest + 1; offset-- > lowest;) {
    if (offset != highest) {
      energy +=
          static_cast<double>(to[offset]) * to[offset] - static_cast<double>(to[offset + window]) * to[offset + window];
    }
    double dot = 0.0;
    for (size_t i = 0; i < window; ++i) dot += static_cast<double>(from[i]) * to[offset + i];
    const double score = dot / std::sqrt(std::max(energy, 0.0) + 1e-9);
    if (score > best_score) {
      best_score = score;
      best = offset;
    }
  }
  return best;
}

}  // namespace quorvane::engine
