#pragma once
// The engine settings are one instance for the whole process (the device
// callbacks read them without a lock). A test case that changes them puts
// every field back to its initial value before and after, so the cases run
// in any order and in one process.
#include "engine/settings/engine_settings.hpp"

namespace quorvane::engine::testing {

inline void reset_engine_settings() {
  EngineSettings& s = engine_settings();
  const EngineSettings initial;
  s.vad_gate_enabled.store(initial.vad_gate_enabled.load());
  s.vad_threshold.store(initial.vad_threshold.load());
  s.noise_suppression_level.store(initial.noise_suppression_level.load());
  s.acceleration_mode.store(initial.acceleration_mode.load());
  s.chunk_size_override_ms.store(initial.chunk_size_override_ms.load());
  s.chunk_size_changed_at_ms.store(initial.chunk_size_changed_at_ms.load());
  s.auto_adjust_enabled.store(initial.auto_adjust_enabled.load());
  s.input_gate_threshold_db.store(initial.input_gate_threshold_db.load());
  s.output_gate_threshold_db.store(initial.output_gate_threshold_db.load());
  s.muted.store(initial.muted.load());
  s.ptt_mode_enabled.store(initial.ptt_mode_enabled.load());
  s.ptt_key_held.store(initial.ptt_key_held.load());
  s.pending_adjust_to_ms.store(initial.pending_adjust_to_ms.load());
  s.pending_adjust_direction.store(initial.pending_adjust_direction.load());
  if (auto info = s.acceleration_info.lock()) **info = std::nullopt;
}

}  // namespace quorvane::engine::testing
