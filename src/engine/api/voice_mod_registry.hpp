#pragma once
// The two registry operations of the engine service that the voice library
// uses. EngineService implements them; voice-library tests use a fake.
#include <expected>
#include <string>

#include "engine/api/engine_error.hpp"

namespace quorvane::engine {

class VoiceModRegistry {
 public:
  virtual ~VoiceModRegistry() = default;
  // Enters a voice folder under engine model id "local_" + id; no backend call.
  virtual std::expected<void, EngineError> register_local_voice_mod(const std::string& voice_mod_id,
                                                                    const std::string& model_path,
                                                                    const std::string& index_path,
                                                                    float pitch_semitones, float index_rate,
                                                                    float output_volume_db) = 0;
  // Deselects (if selected) and deletes the model in the backend, then drops
  // the entry and the selection.
  virtual std::expected<void, EngineError> unregister_voice_mod(const std::string& voice_mod_id) = 0;
};

}  // namespace quorvane::engine
