#pragma once
// Bodies of the engine commands. The router extracts the arguments by their
// camelCase keys and calls these with the service from the application state;
// start, stop, import and delete block their (worker) thread for the whole
// operation.
#include <string>

#include "engine/commands/command_result.hpp"
#include "engine/service/engine_service.hpp"

namespace quorvane::engine::commands {

// null
CommandResult start_engine(EngineService& service);
CommandResult stop_engine(EngineService& service);
// {"engineModelId": "..."}
CommandResult import_voice_model(EngineService& service, const ImportVoiceModelInput& input);
// null
CommandResult delete_voice_model(EngineService& service, const std::string& id);

// {"backend": "memory" | "sidecar" | "sidecar (failed: ...)",
//  "audioServer": "PulseAudio" | "PipeWire" | ... | null (the host cannot tell),
//  "voiceConversion": whether the voice-conversion program is part of this build}
CommandResult get_engine_info(EngineService& service);
// {"kind":"stopped"} | {"kind":"running"} | {"kind":"failed","message":"..."};
// running also carries "latencyMs" once measured and "voiceModId" when a
// voice is selected.
// a failure because a device left also carries "lostDevice": {"role":
// "input" | "output" | "server", "id", "label", "family"} (strings, or null
// for the server and for a device of no known cable family).
CommandResult get_runtime_state(EngineService& service);
// The twelve built-in ids, then every runnable imported id.
CommandResult get_runnable_voice_mod_ids(EngineService& service);
// null; each number may be absent (JSON null).
CommandResult update_voice_mod_settings(EngineService& service, const std::string& id,
                                        std::optional<float> pitch_semitones, std::optional<float> index_rate,
                                        std::optional<float> output_volume_db);

}  // namespace quorvane::engine::commands
