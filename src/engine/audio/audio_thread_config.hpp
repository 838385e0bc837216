#pragma once
// What spawn_audio_thread needs from the outside.
#include <memory>

#include "common/thread.hpp"
#include "engine/audio/sidecar/sidecar_options.hpp"

#include "platform/audio/audio_host.hpp"
#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::engine {

struct AudioThreadConfig {
  std::shared_ptr<platform::AudioHost> host;
  // Built at each start of a kind other than Rvc; null: no local suppressor.
  platform::NoiseSuppressorFactory make_noise_suppressor = nullptr;
  // Starts `quorvane-audio`, the transform threads and their joiners.
  ThreadStarter start_thread = spawn_named_thread;
  // Bounds of the sidecar exchanges and the slot Rvc takes its warm sidecar
  // from.
  SidecarOptions sidecar{};
};

}  // namespace quorvane::engine
