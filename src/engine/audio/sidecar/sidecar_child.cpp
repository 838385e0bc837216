/*
 * Gives a sidecar's process to a single owner: take() empties the slot under the lock, and the
 * kill and the wait run after that lock is released. The other queries look at the same slot.
 */
#include "engine/audio/sidecar/sidecar_child.hpp"

namespace quorvane::engine {

void SidecarChild::kill_and_reap_bounded(std::chrono::milliseconds allowance) {
  auto process = take();
  if (!process) return;
  (void)process->kill();
  (void)process->wait_for(allowance, std::chrono::milliseconds(10));
  // Released here: closes our pipe ends; a child still not reaped goes to the
  // reaper, so no zombie stays behind.
}

std::optional<platform::ChildProcess> SidecarChild::take() {
  auto guard = process_.lock();
  if (!guard) return std::nullopt;
  std::optional<platform::ChildProcess>& slot = **guard;
  std::optional<platform::ChildProcess> taken = std::move(slot);
  // A moved-from optional still counts as filled, so without this reset a second take would return
  // a hollow process.
  slot.reset();
  return taken;
}

bool SidecarChild::holds_running_process() { return liveness() == Liveness::Running; }

SidecarChild::Liveness SidecarChild::liveness() {
  auto guard = process_.lock();
  if (!guard) return Liveness::Poisoned;
  std::optional<platform::ChildProcess>& slot = **guard;
  if (!slot) return Liveness::Gone;
  auto status = slot->try_wait();
  // A status that cannot be read gives Gone, not Running.
  return status && !*status ? Liveness::Running : Liveness::Gone;
}

std::optional<pid_t> SidecarChild::pid() {
  auto guard = process_.lock();
  if (!guard || !**guard) return std::nullopt;
  return (**guard)->pid();
}

}  // namespace quorvane::engine
