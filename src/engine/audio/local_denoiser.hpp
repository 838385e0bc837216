#pragma once
// The local noise suppressor in front of the transform: one suppressor state
// and its two 480-sample frames in the 16-bit scale.
#include <array>
#include <memory>
#include <span>

#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::engine {

class LocalDenoiser {
 public:
  explicit LocalDenoiser(std::unique_ptr<platform::NoiseSuppressor> suppressor);
  // Transform thread: block (full scale +-1.0, 480 samples) -> denoised block;
  // returns the voice probability. Real-time safe.
  float process(std::span<const float> block, std::span<float> denoised);

 private:
  std::array<float, platform::kNoiseFrameSize> input_frame_{};
  std::array<float, platform::kNoiseFrameSize> output_frame_{};
  std::unique_ptr<platform::NoiseSuppressor> suppressor_;
};

}  // namespace quorvane::engine
