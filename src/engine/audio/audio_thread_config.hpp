#pragma once
// What spawn_audio_thread needs from the outside.
#include <cstdint>
#include <memory>

#include "common/clock.hpp"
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
  // Samples the processed ring keeps beyond one block and one output request,
  // for the scheduling jitter of the transform thread and the callbacks.
  uint32_t output_margin = kDefaultOutputMargin;
  // The steady clock the pacing of the rings reads (the device callbacks'
  // and the transform thread's stamps).
  const Clock* clock = &system_clock();

  static constexpr uint32_t kDefaultOutputMargin = 96;  // 2 ms
};

}  // namespace quorvane::engine
