#pragma once
// The noise suppressor of the engine on WebRTC audio processing: its noise
// suppression, mono at 48 kHz, one 480-sample frame per call. The voice
// probability combines the suppressor's own per-frame speech estimate (to
// start voice) with the library's voice detector (to keep it going) and a
// short hang-over.
#include <memory>

#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::platform {

// Control code: allocates. The suppressor's process_frame is real-time safe.
std::unique_ptr<NoiseSuppressor> make_webrtc_noise_suppressor();

}  // namespace quorvane::platform
