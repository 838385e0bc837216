/*
 * Starts the supervisor thread and runs its loop. Each turn waits on the control channel, which
 * serves as both timer and stop signal, then writes out the audio threads' records and polls the
 * health record. The health record is shared between the loop and the returned handle, while the
 * poll state belongs to the loop alone.
 */
#include "engine/service/supervisor_thread.hpp"

#include <chrono>

#include "common/diag.hpp"
#include "common/thread.hpp"
#include "engine/service/supervisor_poll.hpp"

namespace quorvane::engine {

void supervisor_loop(SupervisorContext context) {
  // A null clock selects the system clock. A given one is held by pointer only, so it must outlive
  // the thread.
  const Clock& clock = context.clock ? *context.clock : system_clock();
  SupervisorPollState state;
  for (;;) {
    if (context.control.recv_for(kSupervisorPollInterval)) return;
    // An empty receive alone does not tell a timeout from a dropped sender, so the end of the
    // channel is checked separately.
    if (context.control.disconnected()) return;
    // The audio threads' own lines (auto-adjust, sidecar levels, device
    // callbacks) wait as records until a control thread writes them.
    diag::drain_realtime();
    if (auto cause = supervisor_poll(context.config, clock.wall_ms(), *context.health, state)) {
      (void)context.recovery.send(std::move(*cause));  // no dispatcher: the cause is lost
    }
  }
}

SupervisorHandle spawn_supervisor(SupervisorConfig config, std::shared_ptr<EngineHealth> health,
                                  Sender<RecoveryCause> recovery, const Clock* clock) {
  auto control = make_channel<SupervisorControl>();
  diag::line(supervisor_startup_line(config));
  auto context = std::make_shared<SupervisorContext>(SupervisorContext{
      .config = config,
      .health = health,
      .recovery = std::move(recovery),
      .control = std::move(control.receiver),
      .clock = clock,
  });
  // The loop moves the context's contents out, so this closure can do its work only once.
  auto thread = spawn_named_thread("quorvane-supervisor", [context]() { supervisor_loop(std::move(*context)); });
  if (!thread) {
    diag::abort_with(fmt::format("failed to spawn quorvane-supervisor thread: {}", thread.error()));
  }
  return SupervisorHandle{std::move(control.sender), std::move(health), std::move(*thread)};
}

}  // namespace quorvane::engine
