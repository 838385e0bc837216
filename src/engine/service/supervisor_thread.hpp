#pragma once
// The thread `quorvane-supervisor`: it lives as long as the engine service and
// ends when the service's control sender goes away (or sends a message).
// Between waits of 500 ms it polls the health record (supervisor_poll) and
// sends each cause it finds on the recovery channel, and writes the lines the
// audio threads left as records (diag::drain_realtime).
#include <chrono>
#include <memory>
#include <thread>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "engine/audio/engine_health.hpp"
#include "engine/service/recovery_cause.hpp"
#include "engine/service/supervisor_config.hpp"

namespace quorvane::engine {

inline constexpr std::chrono::milliseconds kSupervisorPollInterval{500};

struct SupervisorControl {};

struct SupervisorContext {
  SupervisorConfig config;
  std::shared_ptr<EngineHealth> health;
  Sender<RecoveryCause> recovery;
  Receiver<SupervisorControl> control;
  const Clock* clock = nullptr;
};

// The service's handle: it never sends; dropping the sender ends the thread.
struct SupervisorHandle {
  Sender<SupervisorControl> control;
  std::shared_ptr<EngineHealth> health;
  std::thread thread;
};

// Logs the start-up line and starts the thread. The process ends with
// "failed to spawn quorvane-supervisor thread" if it cannot be started.
SupervisorHandle spawn_supervisor(SupervisorConfig config, std::shared_ptr<EngineHealth> health,
                                  Sender<RecoveryCause> recovery, const Clock* clock);

// The thread's body.
void supervisor_loop(SupervisorContext context);

}  // namespace quorvane::engine
