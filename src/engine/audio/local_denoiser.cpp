/*
 * Passes a block through the suppressor by way of member frames, scaling it there and back.
 */
#include "engine/audio/local_denoiser.hpp"

#include <algorithm>

namespace quorvane::engine {

LocalDenoiser::LocalDenoiser(std::unique_ptr<platform::NoiseSuppressor> suppressor)
    : suppressor_(std::move(suppressor)) {}

float LocalDenoiser::process(std::span<const float> block, std::span<float> denoised) {
  // The shortest length bounds both loops, so neither span is overrun.
  const size_t n = std::min({block.size(), denoised.size(), input_frame_.size()});
  for (size_t i = 0; i < n; ++i) input_frame_[i] = block[i] * 32768.0f;
  const float probability = suppressor_->process_frame(output_frame_, input_frame_);
  // Undoes the input scaling: 0.5 went in as 16384.
  for (size_t i = 0; i < n; ++i) denoised[i] = output_frame_[i] * 0.000030517578f;
  return probability;
}

}  // namespace quorvane::engine
