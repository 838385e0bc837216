#pragma once
// Reader of the voice-model import record, the one record argument that no
// area reads itself. Failures are the reader's
// description of the mismatch, which the router wraps in its argument text.
#include <expected>
#include <optional>
#include <string>

#include "app/command_payload.hpp"
#include "engine/service/engine_state.hpp"

namespace quorvane::app {

// voiceModId, name, modelType, modelPath, indexPath (required strings), then
// pitchSemitones, indexRate, outputVolumeDb (numbers, 0 when absent; null is
// refused). A known key given twice fails.
std::expected<engine::ImportVoiceModelInput, std::string> read_import_voice_model_input(const JsonArgs& value);

}  // namespace quorvane::app
