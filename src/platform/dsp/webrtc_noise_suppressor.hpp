#pragma once
// The noise suppressor of the engine on WebRTC audio processing: its noise
// suppression alone, mono at 48 kHz, one 480-sample frame per call, with the
// suppressor's speech probability as the voice probability.
#include <memory>

#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::platform {

// Control code: allocates. The suppressor's process_frame is real-time safe.
std::unique_ptr<NoiseSuppressor> make_webrtc_noise_suppressor();

}  // namespace quorvane::platform
