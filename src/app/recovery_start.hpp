#pragma once
// Starting the recovery dispatcher for the application: detached, and a
// thread that cannot start ends the process with code 101. Control code.
#include "app/app_state.hpp"
#include "common/thread.hpp"

namespace quorvane::app {

// Takes the service's recovery receiver and runs the dispatcher on a detached
// thread; nothing when the receiver was taken before. When the thread cannot
// start: "failed to spawn recovery dispatcher thread: <system error>" and the
// process ends with code 101.
void start_recovery_dispatcher_or_exit(AppState& state, const ThreadStarter& start = spawn_named_thread);

}  // namespace quorvane::app
