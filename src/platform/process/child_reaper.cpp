// Linux: one pidfd per child (readable once the child has ended) and an
// eventfd that tells the reaper thread of a new child.
#include "platform/process/child_reaper.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/thread.hpp"

namespace quorvane::platform::detail {
namespace {

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// A child the thread waits for.
struct Watched {
  std::shared_ptr<ChildRecord> record;
  UniqueFd pidfd;  // empty where the system gives none: then looked at every tick
};

// How often a child without a pidfd is looked at.
constexpr std::chrono::milliseconds kTick{100};

// Through the system call: Debian 12's <sys/pidfd.h> declares pidfd_open
// without C linkage. The descriptor is close-on-exec.
UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

struct Reaper {
  std::mutex mutex;
  std::vector<Watched> incoming;  // guarded by mutex
  UniqueFd wake;                  // eventfd
  bool started = false;
  bool unavailable = false;
};

Reaper& reaper() {
  static Reaper* r = new Reaper();  // never destroyed: the thread outlives main
  return *r;
}

// Reaps what has ended; true when the record is done with.
bool look_at(ChildRecord& record) {
  std::lock_guard lock(record.mutex);
  auto status = reap_if_ended(record);
  // A child that can no longer be waited for is not ours to reap.
  return !status || *status;
}

void reaper_loop(Reaper& r) {
  std::vector<Watched> watched;
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard lock(r.mutex);
      for (Watched& w : r.incoming) watched.push_back(std::move(w));
      r.incoming.clear();
    }
    // Every child is looked at after each wake: they are few, and a look
    // never waits.
    std::erase_if(watched, [](Watched& w) { return look_at(*w.record); });

    fds.clear();
    fds.push_back(pollfd{r.wake.get(), POLLIN, 0});
    bool ticking = false;
    for (const Watched& w : watched) {
      if (w.pidfd) {
        fds.push_back(pollfd{w.pidfd.get(), POLLIN, 0});
      } else {
        ticking = true;
      }
    }
    const int timeout = ticking ? static_cast<int>(kTick.count()) : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      // Nothing sensible is left to wait on; look again a tick later.
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kTick).count()));
    }
    uint64_t count = 0;
    while (::read(r.wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

std::expected<std::optional<ExitStatus>, ProcessError> reap_if_ended(ChildRecord& record) {
  if (record.status) return record.status;
  if (record.own_group) {
    // Look without reaping: while the leader is a zombie its group id cannot
    // be reused, so killing the rest of the group here is safe.
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(record.pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (rc < 0) return std::unexpected(os_error(errno));
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    ::kill(-record.pid, SIGKILL);
  }
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(record.pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return std::unexpected(os_error(errno));
  if (r == 0) return std::optional<ExitStatus>{};
  record.status = decode_status(raw);
  return record.status;
}

std::expected<void, ProcessError> kill_unless_reaped(ChildRecord& record) {
  if (record.status) return {};
  if (record.own_group && ::kill(-record.pid, SIGKILL) == 0) return {};
  if (::kill(record.pid, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
  return {};
}

void watch_child(const std::shared_ptr<ChildRecord>& record) {
  Reaper& r = reaper();
  Watched entry{record, open_pidfd(record->pid)};
  {
    std::lock_guard lock(r.mutex);
    if (!r.started && !r.unavailable) {
      r.wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      r.unavailable = !r.wake || !spawn_detached_thread("quorvane-child-reaper", [&r] { reaper_loop(r); });
      r.started = !r.unavailable;
    }
    if (!r.started) return;
    {
      std::lock_guard child_lock(record->mutex);
      record->watched = true;
    }
    r.incoming.push_back(std::move(entry));
  }
  const uint64_t one = 1;
  while (::write(r.wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace quorvane::platform::detail
