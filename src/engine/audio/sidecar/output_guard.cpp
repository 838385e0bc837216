/*
 * Replaces or limits bad samples in place and counts the implausible ones across consecutive
 * blocks, so a brief glitch is repaired while a lasting fault is reported.
 */
#include "engine/audio/sidecar/output_guard.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::engine {

bool SidecarOutputGuard::mend(std::span<float> block) {
  size_t not_audio = 0;
  for (float& sample : block) {
    if (!std::isfinite(sample)) {
      sample = 0.0f;
      ++not_audio;
      continue;
    }
    if (std::fabs(sample) > kNotAudioLevel) ++not_audio;
    // A sample of 3.0 is only limited to 1.0; 20.0 is limited and counted as well.
    sample = std::clamp(sample, -1.0f, 1.0f);
  }
  // With a limit of 480, bad counts of 200, 200 and 80 in a row fail on the third block.
  run_ = not_audio == 0 ? 0 : run_ + not_audio;
  return run_ < run_limit_;
}

}  // namespace quorvane::engine
