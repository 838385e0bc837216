#pragma once
// EngineService: the one object through which every engine command reaches
// the engine. It owns the backend, the audio controller (and through it the
// live control and health records), the supervisor thread, the selection and
// the registry of imported voice mods, the cached device list and the
// receiving end of the recovery channel.
//
// Locks: the routing lock is held by each routing operation from its copy of
// the selection to its store and the audio thread's move, so they follow one
// another; the lifecycle lock is held for the whole of start and stop (and of
// a running engine's move to other devices); the state lock only for short
// copies and updates, never across a backend call or an audio-thread
// request. When several are taken: routing, then lifecycle, then state. The
// device-cache and recovery-receiver locks are each taken alone.
// A lock is poisoned for good when an operation holding it is aborted by an
// exception; operations then answer StatePoisoned, readers a neutral value.
//
// Control code only: every operation may block.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "common/event_sink.hpp"
#include "common/poison_mutex.hpp"
#include "engine/api/engine_error.hpp"
#include "engine/api/voice_mod_registry.hpp"
#include "engine/audio/audio_controller.hpp"
#include "engine/devices/audio_device_info.hpp"
#include "engine/routing/routing_plan.hpp"
#include "engine/service/backend_choice.hpp"
#include "engine/service/device_follower.hpp"
#include "engine/service/engine_backend.hpp"
#include "engine/service/engine_state.hpp"
#include "engine/service/recovery_cause.hpp"
#include "engine/service/supervisor_config.hpp"
#include "engine/service/supervisor_thread.hpp"
#include "platform/audio/audio_host.hpp"
#include "platform/dsp/noise_suppressor.hpp"

namespace quorvane::engine {

using DeviceList = std::vector<AudioDeviceInfo>;
using DeviceEnumerator = std::function<std::expected<DeviceList, EngineError>()>;

struct EngineServiceConfig {
  // The audio host for the audio thread and for device enumeration.
  std::shared_ptr<platform::AudioHost> host;
  // Noise suppressor for kinds other than Rvc; null: none.
  platform::NoiseSuppressorFactory make_noise_suppressor = nullptr;
  // Environment for the backend choice and the supervisor settings.
  EnvLookup env = process_env;
  // Wall clock of the health record and the chunk-size change time; null:
  // the system clock.
  const Clock* clock = nullptr;
  // Starts the engine-sidecar backend; null: the one installed process-wide.
  SidecarBackendStarter sidecar_starter = nullptr;
  // Tests: use this backend instead of choosing one from the environment.
  std::unique_ptr<EngineBackend> backend;
  std::string backend_label = "memory";
  // Device enumeration; null: enumerate_audio_devices on `host`.
  DeviceEnumerator enumerate_devices;
  // Called after every successful stop; null: arm_prewarm (re-arms the
  // warm-sidecar prewarm).
  std::function<void()> rearm_prewarm;
  // Where the device list goes ("qm-devices-changed") each time the host's
  // devices changed and the cache followed; null: the cache follows alone.
  std::shared_ptr<EventSink> events;
};

// The event that carries the device list to the page after the devices
// changed: the same array as refresh_audio_devices answers.
inline constexpr const char* kDevicesChangedEvent = "qm-devices-changed";

class EngineService final : public VoiceModRegistry {
 public:
  explicit EngineService(EngineServiceConfig config);
  // The application never destroys its service; tests do: ends the
  // supervisor thread (joined), the audio thread and the backend's child.
  ~EngineService() override;
  EngineService(const EngineService&) = delete;
  EngineService& operator=(const EngineService&) = delete;

  // --- accessors
  const std::string& backend_label() const { return backend_.label; }
  // The audio server as it names itself to users ("PulseAudio", "PipeWire");
  // empty when the host cannot tell. Asks the host: may block briefly.
  std::string audio_server_name() const { return host_ ? host_->server_name() : std::string(); }
  EngineBackend& backend() { return *backend_.backend; }
  AudioController& audio() { return audio_; }
  const SupervisorConfig& supervisor_config() const { return supervisor_config_; }
  std::shared_ptr<EngineHealth> health() const { return supervisor_.health; }
  std::shared_ptr<LiveAudioControl> live_control() const { return audio_.live_control(); }

  bool is_running();
  std::expected<PoisonMutex<EngineState>::Guard, EngineError> lock_state();
  EngineRuntimeState runtime_state() const { return audio_.status(); }
  std::optional<std::string> current_voice_mod();
  bool is_imported_voice_mod(const std::string& voice_mod_id);
  // The first call hands out the receiver; later calls (and a poisoned lock)
  // answer nothing.
  std::optional<Receiver<RecoveryCause>> take_recovery_receiver();

  // --- start and stop
  std::expected<void, EngineError> start();
  std::expected<void, EngineError> stop();

  // --- registry and live settings
  std::expected<void, EngineError> set_voice_mod(std::optional<std::string> voice_mod_id);
  std::expected<std::string, EngineError> import_voice_model(const ImportVoiceModelInput& input);
  std::expected<void, EngineError> register_local_voice_mod(const std::string& voice_mod_id,
                                                            const std::string& model_path,
                                                            const std::string& index_path, float pitch_semitones,
                                                            float index_rate, float output_volume_db) override;
  std::expected<void, EngineError> unregister_voice_mod(const std::string& voice_mod_id) override;
  std::expected<void, EngineError> hot_swap_voice_mod(const std::string& voice_mod_id);
  // Whether a start would find the voice mod's transform: refused as start
  // would refuse it (not wired), or, when its program is not part of this
  // build, with the audio error a start would meet. Nothing changes.
  std::expected<void, EngineError> check_runnable(const std::string& voice_mod_id);
  std::expected<void, EngineError> update_voice_mod_settings(const std::string& voice_mod_id,
                                                             std::optional<float> pitch_semitones,
                                                             std::optional<float> index_rate,
                                                             std::optional<float> output_volume_db);
  std::vector<std::string> runnable_voice_mod_ids();
  std::expected<void, EngineError> set_vad_gate(bool enabled, float threshold);
  std::expected<void, EngineError> set_chunk_size_override(uint32_t ms);
  std::expected<void, EngineError> set_noise_suppression_level(uint8_t level);

  // --- device cache: filled at construction, replaced by a refresh, and
  // refreshed by itself after the host's device events settle.
  std::expected<DeviceList, EngineError> device_snapshot();
  std::expected<DeviceList, EngineError> refresh_devices();

  // --- routing (routing_ops.cpp): the selection of input, output and Listen
  // In device, one operation at a time (the routing lock). A new input or
  // output moves a running engine at once, with its voice; one that cannot
  // run leaves the engine on the devices it had and the selection as it was.
  // A new Listen In device moves the running monitor.
  std::expected<RoutingValidation, EngineError> validate_routing(const RoutingPlanInput& plan);
  std::expected<RoutingStatus, EngineError> routing_status();
  // Refuses a plan with an error warning (its first message); a failing
  // backend call re-sends the previous devices and leaves the selection.
  std::expected<RoutingStatus, EngineError> apply_routing_plan(const RoutingPlanInput& plan);
  std::expected<void, EngineError> set_input_device(const std::string& device_id);
  std::expected<void, EngineError> set_output_device(const std::string& device_id);
  // Stores the new Listen In device, then moves the running monitor to it
  // (none: stops it), waiting for the audio thread; asked again for the same
  // device, opens it again.
  std::expected<void, EngineError> set_monitoring_device(std::optional<std::string> device_id);
  // Re-sends the previous input and output to the backend; results ignored.
  void rollback_devices(const RoutingPlanInput& previous);
  std::expected<RecommendedVirtualDevices, EngineError> recommended_devices();

 private:
  uint64_t now_ms() const { return clock_->wall_ms(); }
  // update_voice_mod_settings for a voice the user did not import.
  std::expected<void, EngineError> update_volume_of(const std::string& voice_mod_id,
                                                    std::optional<float> output_volume_db);

  // The routing operations' bodies, with the routing lock held.
  std::expected<RoutingStatus, EngineError> apply_plan_locked(const RoutingPlanInput& plan, bool reopen_monitor);
  // Brings the audio thread in line with a selection just stored.
  std::expected<void, EngineError> follow_selection(const RoutingPlanInput& previous, const RoutingPlanInput& plan,
                                                    bool reopen_monitor);
  std::expected<void, EngineError> move_running_engine(const RoutingPlanInput& previous, const RoutingPlanInput& plan);
  // After the host's devices changed: the cache, a Listen In device that
  // left, the page.
  void follow_devices();

  // Built in this order by the constructor.
  std::shared_ptr<platform::AudioHost> host_;
  const Clock* clock_;
  DeviceEnumerator enumerate_devices_;
  std::function<void()> rearm_prewarm_;
  BackendChoice backend_;
  PoisonMutex<DeviceList> devices_;
  AudioController audio_;
  PoisonMutex<std::optional<Receiver<RecoveryCause>>> recovery_receiver_;
  SupervisorConfig supervisor_config_;
  SupervisorHandle supervisor_;
  PoisonMutex<EngineState> state_;
  PoisonMutex<std::monostate> lifecycle_;
  PoisonMutex<std::monostate> routing_;
  std::shared_ptr<EventSink> events_;
  // Last: it calls into the members above from its thread until destroyed.
  std::unique_ptr<DeviceFollower> follower_;
};

}  // namespace quorvane::engine
