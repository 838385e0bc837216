/*
 * Hands the state's service and events to the dispatcher and lets set-up go on unless its thread
 * failed to start.
 */
#include "app/recovery_start.hpp"

#include "app/fatal.hpp"
#include "engine/service/recovery_dispatcher.hpp"

namespace quorvane::app {

void start_recovery_dispatcher_or_exit(AppState& state, const ThreadStarter& start) {
  auto dispatcher = engine::start_recovery_dispatcher(state.service, state.events, start);
  if (!dispatcher) fatal("failed to spawn recovery dispatcher thread: " + dispatcher.error());
  // A success without a thread is legal; a joinable std::thread destroyed undetached would call
  // std::terminate.
  if (auto& thread = *dispatcher) thread->detach();
}

}  // namespace quorvane::app
