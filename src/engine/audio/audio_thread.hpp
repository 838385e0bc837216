#pragma once
// The body of the audio thread `quorvane-audio`: it serves the request channel
// one request at a time and owns the running engine's streams (AudioRun).
// Control code: runs on its own thread only.
#include <memory>

#include "common/atomic_f32.hpp"
#include "common/channel.hpp"
#include "common/poison_mutex.hpp"
#include "engine/audio/audio_path_counters.hpp"
#include "engine/audio/audio_request.hpp"
#include "engine/audio/audio_thread_config.hpp"
#include "engine/audio/engine_health.hpp"
#include "engine/audio/engine_runtime_state.hpp"
#include "engine/audio/live_control.hpp"

namespace quorvane::engine {

// What the audio thread shares with its controller.
struct AudioThreadShared {
  AudioThreadConfig config;
  Sender<AudioRequest> self;  // handed to the callbacks and the transform thread
  std::shared_ptr<PoisonMutex<EngineRuntimeState>> status;
  std::shared_ptr<AtomicF32> input_level;
  std::shared_ptr<AtomicF32> output_level;
  std::shared_ptr<AtomicF32> latency_ms;  // microphone to output device; 0 while not known
  std::shared_ptr<LiveAudioControl> live;
  std::shared_ptr<EngineHealth> health;
  std::shared_ptr<AudioPathCounters> counters;
};

// Runs until Shutdown (or until every sender is gone).
void run_audio_thread(Receiver<AudioRequest> requests, AudioThreadShared shared);

}  // namespace quorvane::engine
