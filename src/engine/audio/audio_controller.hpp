#pragma once
// The control side's handle on the audio thread `quorvane-audio`, which owns
// every device stream of the running engine. Every operation is control code:
// start, stop and set_monitoring_device block until the audio thread answers;
// the readers are lock-free (status takes its own short lock).
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/atomic_f32.hpp"
#include "common/channel.hpp"
#include "common/poison_mutex.hpp"
#include "engine/audio/audio_error.hpp"
#include "engine/audio/audio_path_counters.hpp"
#include "engine/audio/audio_request.hpp"
#include "engine/audio/audio_thread_config.hpp"
#include "engine/audio/engine_health.hpp"
#include "engine/audio/engine_runtime_state.hpp"
#include "engine/audio/live_control.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::engine {

class AudioController;

// Creates the shared records and starts the detached thread `quorvane-audio`.
// If the thread cannot be started the process ends with
// "failed to spawn quorvane-audio thread".
AudioController spawn_audio_thread(AudioThreadConfig config);

class AudioController {
 public:
  AudioController(AudioController&&) noexcept = default;
  AudioController& operator=(AudioController&& other) noexcept;
  AudioController(const AudioController&) = delete;
  AudioController& operator=(const AudioController&) = delete;
  // Sends Shutdown (a failed send is ignored).
  ~AudioController();

  // Starts the engine (replacing a running one). `monitoring_id` names the
  // Listen In device. Fails with ControllerUnavailable when the audio thread
  // is gone.
  std::expected<void, AudioError> start(std::string input_id, std::string output_id,
                                        std::optional<std::string> monitoring_id, TransformKind kind);
  // Stops the engine; returns once the audio thread has released the run.
  void stop();
  // Switches Listen In to another device, or off, while running.
  std::expected<void, AudioError> set_monitoring_device(std::optional<std::string> id);
  // Moves a running engine to other devices with `kind`; nothing starts when
  // nothing runs. On failure the engine goes back to the devices it ran on
  // when it can (MoveFailure::restored). ControllerUnavailable when the
  // audio thread is gone.
  MoveReply move_devices(std::string input_id, std::string output_id, std::optional<std::string> monitoring_id,
                         TransformKind kind);

  // A copy of the status; Stopped when its lock is poisoned.
  EngineRuntimeState status() const;
  // Peaks of the first channel of the last device buffer, linear, 0..1.
  float input_level() const { return input_level_->load(); }
  float output_level() const { return output_level_->load(); }
  // The running engine's latency from the microphone to the output device
  // (ms): both devices' own latencies and what the rings hold. Nothing while
  // stopped, and until both devices have told their latency.
  std::optional<float> latency_ms() const;
  std::shared_ptr<LiveAudioControl> live_control() const { return live_; }
  std::shared_ptr<EngineHealth> health() const { return health_; }
  // Over-/underrun and block counters of the audio path (cumulative).
  std::shared_ptr<const AudioPathCounters> path_counters() const { return counters_; }

 private:
  friend AudioController spawn_audio_thread(AudioThreadConfig config);
  AudioController() = default;

  Sender<AudioRequest> requests_;
  std::shared_ptr<PoisonMutex<EngineRuntimeState>> status_;
  std::shared_ptr<AtomicF32> input_level_;
  std::shared_ptr<AtomicF32> output_level_;
  std::shared_ptr<AtomicF32> latency_ms_;
  std::shared_ptr<LiveAudioControl> live_;
  std::shared_ptr<EngineHealth> health_;
  std::shared_ptr<AudioPathCounters> counters_;
};

}  // namespace quorvane::engine
