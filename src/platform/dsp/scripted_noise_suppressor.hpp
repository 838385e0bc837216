#pragma once
// A deterministic noise suppressor for tests: it passes the frame through,
// scaled by `output_scale`, and reports the scripted voice probabilities in
// order (the last one repeats). It counts its calls, so a test can see that a
// level-0 block left the state untouched. Real-time safe.
#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::platform {

class ScriptedNoiseSuppressor final : public NoiseSuppressor {
 public:
  explicit ScriptedNoiseSuppressor(std::vector<float> probabilities = {1.0f}, float output_scale = 1.0f)
      : probabilities_(std::move(probabilities)), output_scale_(output_scale) {}

  float process_frame(std::span<float, kNoiseFrameSize> output,
                      std::span<const float, kNoiseFrameSize> input) override {
    for (size_t i = 0; i < kNoiseFrameSize; ++i) output[i] = input[i] * output_scale_;
    const size_t n = calls_.fetch_add(1);
    if (probabilities_.empty()) return 1.0f;
    return probabilities_[std::min(n, probabilities_.size() - 1)];
  }

  size_t calls() const { return calls_.load(); }

 private:
  std::vector<float> probabilities_;
  float output_scale_;
  std::atomic<size_t> calls_{0};
};

}  // namespace quorvane::platform
