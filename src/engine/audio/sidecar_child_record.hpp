#pragma once
// The record through which the engine worker's teardown ends an audio sidecar
// child. The sidecar transform and the teardown share it; whichever comes
// first takes the child out, so a child is killed and reaped by one of them.
#include <chrono>

namespace quorvane::engine {

class SidecarChildRecord {
 public:
  virtual ~SidecarChildRecord() = default;
  // Audio thread, during teardown. Takes the child out of the record (if it is
  // still there and the lock is not poisoned), kills it (a kill error is
  // ignored), polls its exit at once and then every 10 ms until it has exited
  // or `allowance` has passed, and releases its handles and pipe ends.
  // Never waits longer than about `allowance`.
  virtual void kill_and_reap_bounded(std::chrono::milliseconds allowance) = 0;
};

}  // namespace quorvane::engine
