#pragma once
// Marks a new run in the health record: running, last block and run start at
// `now_ms`, both sidecar levels 0 (so the supervisor's start-up grace starts
// again).
#include <cstdint>

#include "engine/audio/engine_health.hpp"

namespace quorvane::engine {

inline void begin_session(EngineHealth& health, uint64_t now_ms) {
  health.running.store(true);
  health.last_block_ms.store(now_ms);
  health.run_start_ms.store(now_ms);
  health.sidecar_input_level.store(0.0f);
  health.sidecar_output_level.store(0.0f);
}

}  // namespace quorvane::engine
