#include "engine/commands/engine_commands.hpp"

#include <cmath>
#include <optional>

#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"
#include "engine/devices/classify.hpp"

namespace quorvane::engine::commands {

using nlohmann::ordered_json;

namespace {

ordered_json lost_device_json(const LostDevice& lost) {
  ordered_json result = ordered_json::object();
  if (lost.role == LostDevice::Role::Server) {
    result["role"] = "server";
    result["id"] = nullptr;
    result["label"] = nullptr;
    result["family"] = nullptr;
    return result;
  }
  const DeviceDirection direction =
      lost.role == LostDevice::Role::Input ? DeviceDirection::Input : DeviceDirection::Output;
  result["role"] = direction_name(direction);
  result["id"] = lost.device_id;
  result["label"] = lost.label;
  // Which cable it was, so the page can offer to make the cable again.
  const auto family = classify_virtual_device(lost.label, direction).family;
  result["family"] = family ? ordered_json(*family) : ordered_json(nullptr);
  return result;
}

}  // namespace

CommandResult start_engine(EngineService& service) { return null_or_error(service.start()); }

CommandResult stop_engine(EngineService& service) { return null_or_error(service.stop()); }

CommandResult import_voice_model(EngineService& service, const ImportVoiceModelInput& input) {
  auto engine_model_id = service.import_voice_model(input);
  if (!engine_model_id) return std::unexpected(engine_model_id.error().display());
  ordered_json result = ordered_json::object();
  result["engineModelId"] = *engine_model_id;
  return result;
}

CommandResult delete_voice_model(EngineService& service, const std::string& id) {
  return null_or_error(service.unregister_voice_mod(id));
}

CommandResult get_engine_info(EngineService& service) {
  ordered_json result = ordered_json::object();
  result["backend"] = service.backend_label();
  // What the page words by: the audio server in its footer, and whether the
  // voices that need the voice-conversion program can run in this build.
  const std::string server = service.audio_server_name();
  result["audioServer"] = server.empty() ? ordered_json(nullptr) : ordered_json(server);
  result["voiceConversion"] = sidecar_program_present(kVoiceConversionProgram);
  return result;
}

CommandResult get_runtime_state(EngineService& service) {
  const EngineRuntimeState state = service.runtime_state();
  ordered_json result = ordered_json::object();
  switch (state.kind) {
    case EngineRuntimeState::Stopped: result["kind"] = "stopped"; break;
    case EngineRuntimeState::Running:
      result["kind"] = "running";
      // The engine's own measurement of the delay from the microphone to the
      // cable, once both devices have told their latency; to a tenth of a ms.
      if (const std::optional<float> ms = service.audio().latency_ms()) {
        result["latencyMs"] = std::round(static_cast<double>(*ms) * 10.0) / 10.0;
      }
      // The voice it runs, for a page that starts while the engine runs
      // (a reload) and must show that voice rather than its stored choice.
      if (const std::optional<std::string> voice = service.current_voice_mod()) result["voiceModId"] = *voice;
      break;
    case EngineRuntimeState::Failed:
      result["kind"] = "failed";
      result["message"] = state.message;
      if (state.lost) result["lostDevice"] = lost_device_json(*state.lost);
      break;
  }
  return result;
}

CommandResult get_runnable_voice_mod_ids(EngineService& service) {
  return ordered_json(service.runnable_voice_mod_ids());
}

CommandResult update_voice_mod_settings(EngineService& service, const std::string& id,
                                        std::optional<float> pitch_semitones, std::optional<float> index_rate,
                                        std::optional<float> output_volume_db) {
  return null_or_error(service.update_voice_mod_settings(id, pitch_semitones, index_rate, output_volume_db));
}

}  // namespace quorvane::engine::commands
