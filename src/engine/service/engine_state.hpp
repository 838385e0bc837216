#pragma once
// The engine service's selection, registry of imported voice mods and running
// flag, guarded by its state lock.
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvane::engine {

struct ImportedVoiceMod {
  std::string engine_model_id;  // minted by the backend, or "local_{id}" for a voice folder
  std::string model_type;       // only "rvc" in any ASCII case runs
  std::string model_path;
  std::string index_path;       // empty: none
  float pitch_semitones = 0.0f;
  float index_rate = 0.0f;
  float output_volume_db = 0.0f;
  bool operator==(const ImportedVoiceMod&) const = default;
};

// Keys compare byte for byte; iteration order is unspecified.
using VoiceModRegistryMap = std::unordered_map<std::string, ImportedVoiceMod>;

struct EngineState {
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> monitoring_device_id;
  std::optional<std::string> voice_mod_id;  // none: passthrough
  VoiceModRegistryMap imported;
  // The output volume of voices without a registry entry (the built-in
  // effects), as the page last set it; a start takes it like an entry's.
  std::unordered_map<std::string, float> builtin_volume_db;
  bool running = false;
};

// The argument of EngineService::import_voice_model (the page's
// ImportVoiceModelInput).
struct ImportVoiceModelInput {
  std::string voice_mod_id;
  std::string name;
  std::string model_type;
  std::string model_path;
  std::string index_path;
  float pitch_semitones = 0.0f;
  float index_rate = 0.0f;
  float output_volume_db = 0.0f;
};

}  // namespace quorvane::engine
