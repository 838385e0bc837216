#pragma once
// The router's part in reading record arguments: the voice-model import
// record, which no area reads itself, and the repeated-key rule of the
// studio's request, which its reader cannot see once the value is parsed.
// Failures are the reader's description of the mismatch, which the router
// wraps in its argument text.
#include <expected>
#include <string>

#include "app/command_payload.hpp"
#include "engine/service/engine_state.hpp"
#include "studio/types.hpp"

namespace quorvane::app {

// voiceModId, name, modelType, modelPath, indexPath (required strings), then
// pitchSemitones, indexRate, outputVolumeDb (numbers, 0 when absent; null is
// refused). A known key given twice fails.
std::expected<engine::ImportVoiceModelInput, std::string> read_import_voice_model_input(const JsonArgs& value);

// The studio's reader, after refusing a key of its table given twice.
std::expected<studio::StudioSynthInput, std::string> read_synth_input_arg(const JsonArgs& value);

}  // namespace quorvane::app
