#pragma once
// What spawn_audio_thread needs from the outside.
#include <memory>

#include "platform/audio/audio_host.hpp"
#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::engine {

struct AudioThreadConfig {
  std::shared_ptr<platform::AudioHost> host;
  // Built at each start of a kind other than Rvc; null: no local suppressor.
  platform::NoiseSuppressorFactory make_noise_suppressor = nullptr;
};

}  // namespace quorvane::engine
