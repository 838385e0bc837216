#pragma once
// The rules around the process-wide engine settings that the setting commands
// apply: the gate rule, the acceleration mode, mute and push-to-talk, the
// pending auto-adjust event, the level clamp and the validation texts of the
// engine-service setters. A refused value changes nothing.
// Control code; each function touches the settings with single atomic
// operations only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvane::engine {

enum class Gate { Input, Output };

// Nothing (JSON null) or an infinite value switches the gate off (negative
// infinity); a finite value in [-120, 0] is stored; any other value is
// refused with "input_gate_threshold_db must be in [-120, 0] dBFS or -inf
// (off); got {}" (output likewise).
std::expected<void, std::string> set_gate_threshold_db(Gate gate, std::optional<float> db);
// [input, output]; nothing for a gate that is off.
std::pair<std::optional<float>, std::optional<float>> gate_thresholds_db();

// Inverts `muted` in one read-modify-write; the new value.
bool toggle_muted();
// Stores the mode; switching it off also releases the key.
void set_ptt_mode_enabled(bool enabled);
// 0 auto, 1 directml, 2 cpu; anything else is refused.
std::expected<void, std::string> set_acceleration_mode(uint8_t mode);

struct AutoChunkAdjustEvent {
  uint32_t to_ms = 0;
  bool down = false;
  // { "toMs": ..., "direction": "up" | "down" }
  nlohmann::ordered_json to_json() const;
  bool operator==(const AutoChunkAdjustEvent&) const = default;
};
// The auto-adjust's side: writes the direction (1 up, 2 down), then the
// target; a newer event overwrites one not yet taken.
void post_auto_chunk_adjust_event(uint32_t to_ms, uint8_t direction);
// Takes the pending event, if any.
std::optional<AutoChunkAdjustEvent> take_auto_chunk_adjust_event();

// A level word as the page reads it: 0 when not finite, else within [0, 1].
float level_for_page(float level);

// Validation of the engine-service setters; the texts are answered as they
// stand.
std::expected<void, std::string> check_vad_threshold(float threshold);
std::expected<void, std::string> check_noise_suppression_level(uint8_t level);
std::expected<void, std::string> check_chunk_size_ms(uint32_t ms);

}  // namespace quorvane::engine
