/*
 * Decides on one poll whether the engine needs a recovery. The gates come first: the engine must
 * be running with no recovery pending, outside the halt window and past its start-up grace. Then a
 * stale block time counts as a hang, and only after that are the levels compared, if enabled. A
 * cause leaves through recover, which marks the health record so that later polls hold back while
 * the recovery is pending.
 */
#include "engine/service/supervisor_poll.hpp"

#include <cmath>
#include <limits>

namespace quorvane::engine {
namespace {

// Answers 0 when the clock has stepped back; a plain unsigned subtraction would wrap to a huge age
// and look like a hang.
uint64_t elapsed(uint64_t now_ms, uint64_t since_ms) { return now_ms > since_ms ? now_ms - since_ms : 0; }

RecoveryCause recover(RecoveryCause cause, uint64_t now_ms, EngineHealth& health, SupervisorPollState& state) {
  state.loud_on_quiet_polls = 0;
  health.recovery_pending.store(true);
  health.last_recovery_ms.store(now_ms);
  health.recovery_count.fetch_add(1);
  return cause;
}

}  // namespace

float to_dbfs(float level) {
  if (level < 1e-9f) return -std::numeric_limits<float>::infinity();
  return 20.0f * std::log10(level);
}

std::optional<RecoveryCause> supervisor_poll(const SupervisorConfig& config, uint64_t now_ms, EngineHealth& health,
                                             SupervisorPollState& state) {
  // The count is saved before the reset, so each early return below breaks the run of consecutive
  // polls.
  const uint32_t kept = state.loud_on_quiet_polls;
  state.loud_on_quiet_polls = 0;  // every poll but a counting one starts the count again

  if (!health.running.load() || health.recovery_pending.load()) return std::nullopt;
  // After halt_after recoveries, at most one per halt window.
  if (health.recovery_count.load() >= config.halt_after &&
      elapsed(now_ms, health.last_recovery_ms.load()) < config.halt_window_ms) {
    return std::nullopt;
  }
  if (elapsed(now_ms, health.run_start_ms.load()) < config.startup_grace_ms) return std::nullopt;

  const uint64_t since_block = elapsed(now_ms, health.last_block_ms.load());
  // Strictly greater: with hang_ms at 5000, an age of 5000 passes and 5001 is a hang.
  if (since_block > config.hang_ms) {
    return recover(RecoveryCause{RecoveryCause::Hang{since_block}}, now_ms, health, state);
  }

  if (!config.output_sanity) return std::nullopt;
  const float input = health.sidecar_input_level.load();
  const float output = health.sidecar_output_level.load();
  // Written as a negated condition so that a NaN level, which fails both comparisons, does not
  // count as a qualifying poll.
  if (!(input < config.quiet_rms && output > config.loud_rms)) return std::nullopt;
  state.loud_on_quiet_polls = kept + 1;
  if (state.loud_on_quiet_polls < config.sanity_polls) return std::nullopt;
  return recover(RecoveryCause{RecoveryCause::LoudOnQuiet{to_dbfs(input), to_dbfs(output)}}, now_ms, health, state);
}

}  // namespace quorvane::engine
