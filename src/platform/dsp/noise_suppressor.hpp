#pragma once
// RNNoise-style noise suppression: one frame of 480 samples at 48 kHz in the
// 16-bit sample scale (full scale +-32768) in, the denoised frame and the
// frame's voice probability out; state carries from one call to the next.
// process_frame is real-time safe (no allocation, no lock).
#include <memory>
#include <span>

namespace quorvane::platform {

inline constexpr size_t kNoiseFrameSize = 480;

class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;
  // Returns the voice probability in [0, 1].
  virtual float process_frame(std::span<float, kNoiseFrameSize> output,
                              std::span<const float, kNoiseFrameSize> input) = 0;
};

using NoiseSuppressorFactory = std::unique_ptr<NoiseSuppressor> (*)();

}  // namespace quorvane::platform
