#pragma once
// The voice-conversion sidecar started ahead of time with "--prewarm": it
// loads its runtime and waits, without a model, for the model-load message.
// spawn_prewarm_sidecar starts one (on the prewarm thread, or inline during
// a start); adopt_warm_sidecar turns one into the running Rvc transform.
// Control code, blocking.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/live_control.hpp"
#include "engine/audio/sidecar/audio_sidecar_transform.hpp"
#include "engine/audio/sidecar/sidecar_child.hpp"
#include "engine/audio/sidecar/sidecar_options.hpp"
#include "engine/audio/sidecar/stderr_capture.hpp"
#include "engine/audio/sidecar/stderr_forwarder.hpp"
#include "engine/audio/transform.hpp"
#include "engine/settings/engine_settings.hpp"
#include "platform/process/pipe_reader.hpp"

namespace quorvane::engine {

// The settings a prewarmed sidecar is started with, read from the engine
// settings at spawn time.
struct PrewarmSettings {
  uint32_t chunk_ms = 0;  // after the CPU-profile floor; 0: none given
  bool vad_enabled = false;
  float vad_threshold = 0.0f;
  uint8_t acceleration_mode = 0;  // 0 auto, 1 directml, 2 cpu
  bool operator==(const PrewarmSettings&) const = default;
};

// What a spawn would use now. The CPU profile (acceleration mode 2) raises
// the chunk to at least 1000 ms.
PrewarmSettings current_prewarm_settings(const EngineSettings& settings);

// The variables a prewarm spawn adds, in their fixed order, for these
// settings and noise-suppression level; logs the latency-cap line.
std::vector<std::pair<std::string, std::string>> prewarm_sidecar_environment(const PrewarmSettings& settings,
                                                                             uint8_t noise_suppression_level);

// A started, handshake-free sidecar. Releasing one closes its pipes; the
// child sees the end of its input and exits (its process record also ends
// it), and the forwarder thread is left to end by itself.
struct WarmSidecar {
  WarmSidecar() = default;
  WarmSidecar(WarmSidecar&&) noexcept = default;
  WarmSidecar& operator=(WarmSidecar&&) noexcept = default;
  ~WarmSidecar();

  std::chrono::steady_clock::time_point spawned_at;
  std::shared_ptr<SidecarChild> child;
  std::unique_ptr<platform::PipeReader> reader;
  std::shared_ptr<StderrCapture> capture;
  std::optional<StderrForwarder> forwarder;
  platform::UniqueFd writer;
  PrewarmSettings settings;
};

// Starts velmorra_rvc_sidecar with "--prewarm" beside our executable, with
// the prewarm environment; writes nothing to it. SidecarUnavailable on
// failure.
std::expected<WarmSidecar, TransformBuildError> spawn_prewarm_sidecar();

// The model-load message: "VLOAD", the model path and the index path each
// after its byte length (u32 little-endian; no index: length 0), then pitch
// and index rate (f32 little-endian).
std::string encode_model_load(const kind::Rvc& rvc);

// The Rvc start: takes the parked sidecar from the options' slot (or spawns
// one inline), sends the model, waits for "VRDY", performs the version 2
// handshake and wraps it with the live control record.
std::expected<std::unique_ptr<AudioSidecarTransform>, TransformBuildError> adopt_prewarmed_sidecar(
    const kind::Rvc& rvc, std::shared_ptr<LiveAudioControl> live, const SidecarOptions& options = {});

// The adoption of one given sidecar (steps after the take): "VRDY" within
// the model-load bound, "VAOK" within the acknowledgement bound.
std::expected<std::unique_ptr<AudioSidecarTransform>, TransformBuildError> adopt_warm_sidecar(
    WarmSidecar sidecar, const kind::Rvc& rvc, std::shared_ptr<LiveAudioControl> live,
    const SidecarTimeouts& timeouts = {});

}  // namespace quorvane::engine
