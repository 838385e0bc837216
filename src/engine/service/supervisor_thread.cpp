#include "engine/service/supervisor_thread.hpp"

#include <chrono>
#include <cstdlib>

#include "common/diag.hpp"
#include "common/thread.hpp"

namespace quorvane::engine {

void supervisor_loop(SupervisorContext context) {
  for (;;) {
    if (context.control.recv_for(std::chrono::milliseconds(500))) return;
    if (context.control.disconnected()) return;
    // One poll of the health record goes here.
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
  auto thread = spawn_named_thread("quorvane-supervisor", [context]() { supervisor_loop(std::move(*context)); });
  if (!thread) {
    diag::linef("failed to spawn quorvane-supervisor thread: {}", thread.error());
    std::abort();
  }
  return SupervisorHandle{std::move(control.sender), std::move(health), std::move(*thread)};
}

}  // namespace quorvane::engine
