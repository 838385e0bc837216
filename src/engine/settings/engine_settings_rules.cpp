/*
 * Applies the rules that stand between the setting commands and the shared atomics. The gate,
 * mute, push-to-talk and acceleration functions write the settings themselves, while the check
 * functions only judge a value and leave storing it to the caller. The auto-adjust event passes
 * through two atomics used as a one-place mailbox, in which a non-zero target means an event is
 * waiting.
 */
#include "engine/settings/engine_settings_rules.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/float_text.hpp"
#include "engine/settings/engine_settings.hpp"

namespace quorvane::engine {

namespace {
constexpr float kGateOff = -std::numeric_limits<float>::infinity();

std::optional<float> gate_value(float db) {
  if (std::isinf(db) && db < 0) return std::nullopt;
  return db;
}
}  // namespace

std::expected<void, std::string> set_gate_threshold_db(Gate gate, std::optional<float> db) {
  AtomicF32& field =
      gate == Gate::Input ? engine_settings().input_gate_threshold_db : engine_settings().output_gate_threshold_db;
  // Either infinity ends up as negative infinity, the only value gate_value reads as off. NaN is
  // not infinite, so it goes on to the range test and is refused.
  if (!db || std::isinf(*db)) {
    field.store(kGateOff);
    return {};
  }
  if (std::isfinite(*db) && *db >= -120.0f && *db <= 0.0f) {
    field.store(*db);
    return {};
  }
  return std::unexpected(fmt::format("{}_gate_threshold_db must be in [-120, 0] dBFS or -inf (off); got {}",
                                     gate == Gate::Input ? "input" : "output", f32_text(*db)));
}

std::pair<std::optional<float>, std::optional<float>> gate_thresholds_db() {
  const auto& s = engine_settings();
  return {gate_value(s.input_gate_threshold_db.load()), gate_value(s.output_gate_threshold_db.load())};
}

bool toggle_muted() {
  auto& muted = engine_settings().muted;
  bool current = muted.load();
  // A failed exchange reloads `current`, so the next try inverts the latest value. After success
  // `current` still holds the old value, and its inverse is what was stored.
  while (!muted.compare_exchange_weak(current, !current)) {
  }
  return !current;
}

void set_ptt_mode_enabled(bool enabled) {
  auto& s = engine_settings();
  s.ptt_mode_enabled.store(enabled);
  // Without this, a key held while the mode is switched off would still count as held when the
  // mode comes back on.
  if (!enabled) s.ptt_key_held.store(false);
}

std::expected<void, std::string> set_acceleration_mode(uint8_t mode) {
  if (mode > 2) {
    return std::unexpected(fmt::format("acceleration_mode must be 0 (auto) | 1 (directml) | 2 (cpu); got {}", mode));
  }
  engine_settings().acceleration_mode.store(mode);
  return {};
}

nlohmann::ordered_json AutoChunkAdjustEvent::to_json() const {
  nlohmann::ordered_json j;
  j["toMs"] = to_ms;
  j["direction"] = down ? "down" : "up";
  return j;
}

void post_auto_chunk_adjust_event(uint32_t to_ms, uint8_t direction) {
  auto& s = engine_settings();
  s.pending_adjust_direction.store(direction);
  // The target goes last because its non-zero value announces the event; the direction must
  // already be in place. A target of 0 would read as no event.
  s.pending_adjust_to_ms.store(to_ms);
}

std::optional<AutoChunkAdjustEvent> take_auto_chunk_adjust_event() {
  auto& s = engine_settings();
  // Reading and clearing in one step keeps two callers from taking the same target.
  const uint32_t to_ms = s.pending_adjust_to_ms.exchange(0);
  if (to_ms == 0) return std::nullopt;
  const uint8_t direction = s.pending_adjust_direction.exchange(0);
  // Only 2 means down; any other direction is reported as up.
  return AutoChunkAdjustEvent{to_ms, direction == 2};
}

float level_for_page(float level) {
  // Infinity becomes 0, not 1, because this test precedes the clamp; a finite 1.7 becomes 1.
  if (!std::isfinite(level)) return 0.0f;
  return std::fmin(std::fmax(level, 0.0f), 1.0f);
}

std::expected<void, std::string> check_vad_threshold(float threshold) {
  // Both bounds are accepted. NaN fails the comparisons and is refused.
  if (threshold >= 0.05f && threshold <= 0.95f) return {};
  return std::unexpected(fmt::format("vad threshold must be in [0.05, 0.95]; got {}", f32_text(threshold)));
}

std::expected<void, std::string> check_noise_suppression_level(uint8_t level) {
  if (level <= 2) return {};
  return std::unexpected(
      fmt::format("noise_suppression_level must be 0 (light) | 1 (standard) | 2 (aggressive); got {}", level));
}

std::expected<void, std::string> check_chunk_size_ms(uint32_t ms) {
  // 0 is let through ahead of the range as the default: 239 is refused, 240 and 2000 pass.
  if (ms == 0 || (ms >= 240 && ms <= 2000)) return {};
  return std::unexpected(fmt::format("chunk_size_ms must be 0 (default) or in [240, 2000]; got {}", ms));
}

}  // namespace quorvane::engine
