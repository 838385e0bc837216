// Start and stop of the engine: the selection is resolved to a transform
// kind, the backend is told, then the audio thread opens the devices. Both
// hold the lifecycle lock for their whole length, so they never overlap.
#include "common/diag.hpp"
#include "common/text.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/service/health_session.hpp"
#include "engine/service/voice_mod_resolution.hpp"

namespace quorvane::engine {

std::expected<void, EngineError> EngineService::start() {
  auto lifecycle = lifecycle_.lock();
  if (!lifecycle) return std::unexpected(EngineError::state_poisoned());

  std::string input_id;
  std::string output_id;
  std::optional<std::string> monitoring_id;
  std::optional<std::string> voice_mod_id;
  VoiceModRegistryMap registry;
  std::optional<float> output_volume_db;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    const EngineState& s = **state;
    if (!s.input_device_id || !s.output_device_id) {
      return std::unexpected(
          EngineError::invalid_input("input and output devices must both be selected before starting"));
    }
    input_id = *s.input_device_id;
    output_id = *s.output_device_id;
    monitoring_id = s.monitoring_device_id;
    voice_mod_id = s.voice_mod_id;
    registry = s.imported;
    if (voice_mod_id) {
      const auto& volumes = s.builtin_volume_db;
      if (auto volume = volumes.find(*voice_mod_id); volume != volumes.end()) output_volume_db = volume->second;
    }
  }

  auto kind = resolve_transform_kind(voice_mod_id, registry);
  if (!kind) return std::unexpected(kind.error());

  // Any registry entry under the selected id, whatever its type, sets the gain;
  // else the volume the page set for that built-in voice.
  if (voice_mod_id) {
    if (auto entry = registry.find(*voice_mod_id); entry != registry.end()) {
      output_volume_db = entry->second.output_volume_db;
    }
  }

  diag::linef("[quorvane] start: voice_mod={} resolved transform_spec={}",
              voice_mod_id ? debug_quoted(*voice_mod_id) : debug_quoted("<none>"), spec_name(*kind));

  if (auto started = backend_.backend->start(); !started) return std::unexpected(started.error());

  // A voice the page never gave a volume keeps the last gain.
  if (output_volume_db) audio_.live_control()->set_voice_mod_params(std::nullopt, std::nullopt, output_volume_db);

  EngineHealth& health = *audio_.health();
  health.recovery_pending.store(true);
  auto audio = audio_.start(std::move(input_id), std::move(output_id), std::move(monitoring_id), std::move(*kind));
  if (!audio) {
    health.recovery_pending.store(false);
    // A start replaces whatever ran: nothing runs now, so the supervisor has
    // no run to restart (a restart would meet the same refusal).
    health.running.store(false);
    (void)backend_.backend->stop();
    return std::unexpected(EngineError::backend_failure(audio.error().display()));
  }
  begin_session(health, now_ms());
  health.recovery_pending.store(false);

  auto state = state_.lock();
  if (!state) return std::unexpected(EngineError::state_poisoned());
  (*state)->running = true;
  return {};
}

std::expected<void, EngineError> EngineService::stop() {
  auto lifecycle = lifecycle_.lock();
  if (!lifecycle) return std::unexpected(EngineError::state_poisoned());

  EngineHealth& health = *audio_.health();
  health.running.store(false);
  health.recovery_pending.store(false);
  audio_.stop();

  if (auto stopped = backend_.backend->stop(); !stopped) return std::unexpected(stopped.error());
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    (*state)->running = false;
  }
  if (rearm_prewarm_) rearm_prewarm_();
  return {};
}

}  // namespace quorvane::engine
