#pragma once
// Bodies of the engine-setting commands. Every one runs synchronously on the
// shell's event-loop thread and reads or writes the process-wide settings;
// three go through the engine service, which also posts the value to the
// running engine. A gate that is off travels as JSON null both ways.
#include <cstdint>
#include <optional>

#include "engine/commands/command_result.hpp"
#include "engine/service/engine_service.hpp"

namespace quorvane::engine::commands {

CommandResult get_muted();
CommandResult set_muted_cmd(bool muted);
// The new value, from one atomic read-modify-write.
CommandResult toggle_muted_cmd();
CommandResult get_ptt_mode_enabled();
// Switching the mode off also releases the key.
CommandResult set_ptt_mode_enabled_cmd(bool enabled);
CommandResult set_ptt_key_held_cmd(bool held);

// Meter levels: 0 when not finite, else clamped to [0, 1].
CommandResult get_input_level(EngineService& service);
CommandResult get_output_level(EngineService& service);

CommandResult get_noise_suppression_level();
CommandResult set_noise_suppression_level_cmd(EngineService& service, uint8_t level);

// `db`: nothing (JSON null) or an infinity switches the gate off; a finite
// value must lie in [-120, 0].
CommandResult set_input_gate_threshold_db_cmd(std::optional<float> db);
CommandResult set_output_gate_threshold_db_cmd(std::optional<float> db);
// [input, output], null for a gate that is off.
CommandResult get_audio_gate_thresholds();

CommandResult set_vad_output_gate_cmd(EngineService& service, bool enabled, float threshold);
// {"enabled": bool, "threshold": number}
CommandResult get_vad_output_gate_settings();

CommandResult set_acceleration_mode_cmd(uint8_t mode);
CommandResult get_acceleration_mode_cmd();
// The accelerator the sidecar reported, or null.
CommandResult get_acceleration_info();

CommandResult set_chunk_size_override_ms_cmd(EngineService& service, uint32_t ms);
CommandResult get_chunk_size_override_ms();
CommandResult set_auto_adjust_enabled_cmd(bool enabled);
CommandResult get_auto_adjust_enabled_cmd();
// {"toMs": n, "direction": "up" | "down"}, or null when nothing is pending.
CommandResult take_auto_chunk_adjust_event_cmd();

}  // namespace quorvane::engine::commands
