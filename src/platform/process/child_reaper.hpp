#pragma once
// Reaping of the children we start. Each child is watched from its start by
// one thread, quorvane-child-reaper, which waits on a pidfd per child and
// reaps the child as soon as it ends: killed from outside, crashed, exited,
// or released by its owner. So no child stays a zombie until somebody next
// asks about it. The owner (ChildProcess) and the reaper share the child's
// record; whichever sees the end first reaps the child under the record's
// lock and the other reads the status kept there. Kills happen under the
// same lock and only before the child is reaped, so a process id the system
// may already have handed to another process is never signalled.
// Control code only.
#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process/child_process.hpp"

namespace quorvane::platform::detail {

struct ChildRecord {
  ChildRecord(pid_t pid, bool own_group) : pid(pid), own_group(own_group) {}

  const pid_t pid;
  const bool own_group;  // its own process group: the group is ended with it
  std::mutex mutex;
  // Guarded by `mutex`.
  std::optional<ExitStatus> status;  // set once reaped
  bool watched = false;              // the reaper thread will reap it
};

// With the record's lock held: reaps the child if it has ended (ending what
// is left of its group first), never waiting. Answers the status once reaped.
std::expected<std::optional<ExitStatus>, ProcessError> reap_if_ended(ChildRecord& record);

// With the record's lock held: SIGKILL to the child, or its group, unless it
// has been reaped.
std::expected<void, ProcessError> kill_unless_reaped(ChildRecord& record);

// Hands a child just started to the reaper thread (started with the first
// child). Sets `watched` unless the thread cannot run; the owner then reaps
// the child itself.
void watch_child(const std::shared_ptr<ChildRecord>& record);

}  // namespace quorvane::platform::detail
