#pragma once
// The engine's health record: every field an atomic of its own, written by the
// transform thread, the sidecar transform, engine start/stop and the
// supervisor; read by the supervisor.
#include <atomic>
#include <cstdint>

#include "common/atomic_f32.hpp"
#include "common/clock.hpp"

namespace quorvane::engine {

struct EngineHealth {
  std::atomic<uint64_t> last_block_ms{unix_time_ms()};
  std::atomic<uint64_t> run_start_ms{0};
  std::atomic<uint64_t> last_recovery_ms{0};
  AtomicF32 sidecar_input_level{0.0f};   // linear RMS
  AtomicF32 sidecar_output_level{0.0f};  // linear RMS
  std::atomic<uint32_t> recovery_count{0};
  std::atomic<bool> running{false};
  std::atomic<bool> recovery_pending{false};
};

}  // namespace quorvane::engine
