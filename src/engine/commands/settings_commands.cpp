/*
 * Reads and writes the process-wide engine settings, answering with a JSON value, null or an error
 * text. Plain switches are loaded and stored directly, while settings that carry a rule go through
 * helpers such as set_gate_threshold_db, whose refusal text becomes the error. Noise suppression,
 * the VAD gate and the chunk size are set through the service, but their getters read the settings
 * object directly.
 */
#include "engine/commands/settings_commands.hpp"

#include "common/float_text.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine/settings/engine_settings_rules.hpp"

namespace quorvane::engine::commands {
namespace {

using nlohmann::ordered_json;

// Handing the float straight to the JSON library would widen it to double, and 0.1f would be
// written as 0.10000000149011612.
ordered_json f32_json(float value) { return ordered_json(f32_as_json_number(value)); }

ordered_json gate_json(std::optional<float> db) { return db ? f32_json(*db) : ordered_json(nullptr); }

// The counterpart of null_or_error for helpers whose error is already a string rather than an
// EngineError.
CommandResult null_or_text(const std::expected<void, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return ordered_json(nullptr);
}

}  // namespace

CommandResult get_muted() { return ordered_json(engine_settings().muted.load()); }

CommandResult set_muted_cmd(bool muted) {
  engine_settings().muted.store(muted);
  return ordered_json(nullptr);
}

CommandResult toggle_muted_cmd() { return ordered_json(toggle_muted()); }

CommandResult get_ptt_mode_enabled() { return ordered_json(engine_settings().ptt_mode_enabled.load()); }

CommandResult set_ptt_mode_enabled_cmd(bool enabled) {
  // A bare store to ptt_mode_enabled would leave a held key held when the mode goes off, so this
  // goes through the setter.
  set_ptt_mode_enabled(enabled);
  return ordered_json(nullptr);
}

CommandResult set_ptt_key_held_cmd(bool held) {
  // Stored without looking at the mode, so the key state can change while push-to-talk is off.
  engine_settings().ptt_key_held.store(held);
  return ordered_json(nullptr);
}

CommandResult get_input_level(EngineService& service) {
  // The level is bounded before it becomes JSON, which has no way to write NaN or infinity: 1.3
  // leaves as 1 and NaN as 0.
  return f32_json(level_for_page(service.audio().input_level()));
}

CommandResult get_output_level(EngineService& service) {
  return f32_json(level_for_page(service.audio().output_level()));
}

CommandResult get_noise_suppression_level() {
  return ordered_json(unsigned{engine_settings().noise_suppression_level.load()});
}

CommandResult set_noise_suppression_level_cmd(EngineService& service, uint8_t level) {
  return null_or_error(service.set_noise_suppression_level(level));
}

CommandResult set_input_gate_threshold_db_cmd(std::optional<float> db) {
  return null_or_text(set_gate_threshold_db(Gate::Input, db));
}

CommandResult set_output_gate_threshold_db_cmd(std::optional<float> db) {
  return null_or_text(set_gate_threshold_db(Gate::Output, db));
}

CommandResult get_audio_gate_thresholds() {
  // The page tells the gates apart by position alone, so input must be pushed first. With the
  // input gate at -42.5 dB and the output gate off, the answer is [-42.5,null].
  const auto [input, output] = gate_thresholds_db();
  ordered_json result = ordered_json::array();
  result.push_back(gate_json(input));
  result.push_back(gate_json(output));
  return result;
}

CommandResult set_vad_output_gate_cmd(EngineService& service, bool enabled, float threshold) {
  return null_or_error(service.set_vad_gate(enabled, threshold));
}

CommandResult get_vad_output_gate_settings() {
  EngineSettings& settings = engine_settings();
  ordered_json result = ordered_json::object();
  result["enabled"] = settings.vad_gate_enabled.load();
  result["threshold"] = f32_json(settings.vad_threshold.load());
  return result;
}

// No range check happens here; the helper decides which modes it accepts and words the refusal.
CommandResult set_acceleration_mode_cmd(uint8_t mode) { return null_or_text(set_acceleration_mode(mode)); }

CommandResult get_acceleration_mode_cmd() { return ordered_json(unsigned{engine_settings().acceleration_mode.load()}); }

CommandResult get_acceleration_info() {
  auto info = engine_settings().acceleration_info.lock();
  // Each star peels one layer: *info is the guard, **info the optional it protects, ***info the
  // value. The value is copied into the JSON while the guard still holds the lock.
  if (!info || !**info) return ordered_json(nullptr);  // a poisoned holder reads as none
  return ordered_json(***info);
}

CommandResult set_chunk_size_override_ms_cmd(EngineService& service, uint32_t ms) {
  return null_or_error(service.set_chunk_size_override(ms));
}

CommandResult get_chunk_size_override_ms() { return ordered_json(engine_settings().chunk_size_override_ms.load()); }

CommandResult set_auto_adjust_enabled_cmd(bool enabled) {
  engine_settings().auto_adjust_enabled.store(enabled);
  return ordered_json(nullptr);
}

CommandResult get_auto_adjust_enabled_cmd() { return ordered_json(engine_settings().auto_adjust_enabled.load()); }

CommandResult take_auto_chunk_adjust_event_cmd() {
  const auto event = take_auto_chunk_adjust_event();
  if (!event) return ordered_json(nullptr);
  return event->to_json();
}

}  // namespace quorvane::engine::commands
