#pragma once
// The shared record around an audio sidecar's process. The sidecar transform
// and the engine worker's teardown both hold it; whoever takes the process out
// owns it, so a child is killed and reaped by one of them only. Control code:
// the lock is held only to look at or take the process.
#include <chrono>
#include <optional>

#include "common/poison_mutex.hpp"
#include "engine/audio/sidecar_child_record.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine {

class SidecarChild final : public SidecarChildRecord {
 public:
  explicit SidecarChild(platform::ChildProcess process) : process_(std::move(process)) {}

  // Teardown (audio thread): takes the process, kills its group, polls its
  // exit at once and every 10 ms for at most `allowance`, then releases it
  // (one that has not exited by then is left to the reaper).
  void kill_and_reap_bounded(std::chrono::milliseconds allowance) override;

  // Takes the process out; nothing when already taken or poisoned.
  std::optional<platform::ChildProcess> take();

  // Whether the record still holds a process that runs (false when poisoned,
  // empty, exited, or its status cannot be read).
  bool holds_running_process();

  // The same check, telling a poisoned lock apart.
  enum class Liveness { Running, Gone, Poisoned };
  Liveness liveness();

  // The process id while the record holds the process.
  std::optional<pid_t> pid();

 private:
  PoisonMutex<std::optional<platform::ChildProcess>> process_;
};

}  // namespace quorvane::engine
