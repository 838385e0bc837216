#pragma once
// One poll of the supervisor: a pure decision over the settings, the wall
// clock and the health record, so every threshold can be driven by a test
// clock. The supervisor thread calls it every 500 ms.
#include <cstdint>
#include <optional>

#include "engine/audio/engine_health.hpp"
#include "engine/service/recovery_cause.hpp"
#include "engine/service/supervisor_config.hpp"

namespace quorvane::engine {

// What the supervisor carries from one poll to the next.
struct SupervisorPollState {
  uint32_t loud_on_quiet_polls = 0;  // consecutive qualifying polls
};

// Decides one poll at `now_ms` (milliseconds since the UNIX epoch, 0 before
// it). When it answers a cause it has already marked the recovery in the
// health record (pending set, last recovery time now, count + 1); the caller
// only sends the cause.
std::optional<RecoveryCause> supervisor_poll(const SupervisorConfig& config, uint64_t now_ms, EngineHealth& health,
                                             SupervisorPollState& state);

// 20 * log10(level) in 32-bit; minus infinity below 1e-9.
float to_dbfs(float level);

}  // namespace quorvane::engine
