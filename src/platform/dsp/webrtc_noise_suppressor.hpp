#pragma once
// The noise suppressor of the engine on WebRTC audio processing: its noise
// suppression, mono at 48 kHz, one 480-sample frame per call. The voice
// probability (VoiceProbability) combines the suppressor's own per-frame
// speech estimate, the library's voice detector and the frame's levels.
#include <memory>

#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::platform {

// Control code: allocates. The suppressor's process_frame is real-time safe.
std::unique_ptr<NoiseSuppressor> make_webrtc_noise_suppressor();

}  // namespace quorvane::platform
