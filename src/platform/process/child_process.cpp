// Linux implementation of child processes: posix_spawn with close-on-exec
// pipes, optional process groups, SIGKILL and waitpid; the reaper thread
// (child_reaper.cpp) reaps every child as it ends.
#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/process/child_reaper.hpp"

extern char** environ;

namespace quorvane::platform {

// Takes the number as an argument because the posix_spawn family returns its error instead of
// setting errno. 2 gives "No such file or directory (os error 2)".
ProcessError os_error(int errnum) {
  return ProcessError{fmt::format("{} (os error {})", std::system_category().message(errnum), errnum),
                      ProcessError::Kind::Os, errnum};
}

// ---- UniqueFd ----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a move onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second reset harmless: the number may by then belong to another open file.
  fd_ = -1;
}

// ---- ExitStatus ----

std::string ExitStatus::code_text() const {
  if (code) return std::to_string(*code);
  if (signal) return fmt::format("killed by signal {}", *signal);
  return "unknown";
}

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, ProcessError> make_pipe() {
  int fds[2];
  // Sets close-on-exec in the same step that creates the pipe, so a child spawned by another
  // thread cannot inherit an end. A stray copy of a write end would keep the reader from ever
  // seeing the end of the data.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Our environment with `extra` added (an extra name replaces ours).
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // An entry without '=' counts as a name as a whole. With LANG=C in `extra`, our own LANG entry
    // is left out here and "LANG=C" is added below.
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) {
      if (key == name) replaced = true;
    }
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : extra) {
    std::string entry = key;
    entry += '=';
    entry += value;
    env.push_back(std::move(entry));
  }
  return env;
}

// Pairs each init with its destroy on every way out of spawn; the two flags make sure that only
// what was initialised is destroyed.
class SpawnResources {
 public:
  SpawnResources() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnResources() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnResources(const SpawnResources&) = delete;
  SpawnResources& operator=(const SpawnResources&) = delete;
  bool ok() const { return actions_ok_ && attr_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

}  // namespace

// ---- ChildProcess ----

std::expected<ChildProcess, ProcessError> ChildProcess::spawn(const SpawnOptions& options) {
  // Once we write to a child's stdin, a child that has already ended must give a write error, not
  // a signal that ends this process.
  ignore_sigpipe();
  SpawnResources res;
  if (!res.ok()) return std::unexpected(os_error(ENOMEM));

  // Until `record_` is set, an early return just closes the pipe ends collected so far; there is
  // no process to kill yet.
  ChildProcess child;
  // The child's ends stay open here until posix_spawn returns; all pipe ends
  // are close-on-exec, and dup2 onto 0/1/2 clears the flag on the copies.
  UniqueFd child_ends[3];
  // The index is also the descriptor number in the child: 0, 1, 2.
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int target = 0; target < 3; ++target) {
    int rc = 0;
    switch (modes[target]) {
      case Stdio::Inherit: break;
      case Stdio::Null:
        rc = ::posix_spawn_file_actions_addopen(res.actions(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                                0);
        break;
      case Stdio::Piped: {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        // The child reads its stdin, so we keep the write end; for stdout and stderr it is the
        // other way round.
        if (target == 0) {
          child_ends[0] = std::move(pipe->read);
          child.stdin_ = std::move(pipe->write);
        } else {
          child_ends[target] = std::move(pipe->write);
          (target == 1 ? child.stdout_ : child.stderr_) = std::move(pipe->read);
        }
        rc = ::posix_spawn_file_actions_adddup2(res.actions(), child_ends[target].get(), target);
        break;
      }
    }
    if (rc != 0) return std::unexpected(os_error(rc));
  }

  // The child starts with default signal handling (we ignore SIGPIPE; an
  // ignored signal would otherwise stay ignored across exec) and no blocked
  // signals.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(res.attr(), &defaults);
  ::posix_spawnattr_setsigmask(res.attr(), &empty);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(res.attr(), 0);
  }
  ::posix_spawnattr_setflags(res.attr(), flags);

  std::string program = options.program.string();
  std::vector<std::string> env = build_environment(options.extra_env);
  // argv and envp hold pointers into `program`, `args` and `env`, so none of these may change or
  // go away before posix_spawn returns.
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = options.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is used as given, with no search through PATH.
  int rc = ::posix_spawn(&pid, program.c_str(), res.actions(), res.attr(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));
  child.pid_ = pid;
  child.record_ = std::make_shared<detail::ChildRecord>(pid, options.own_process_group);
  // The record is shared with the reaper, which may collect the status at any time from here on;
  // later access to it takes its mutex.
  detail::watch_child(child.record_);
  // Returning closes our copies of the child's pipe ends. If we held the write end of its stdout,
  // reading it would never reach the end.
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      record_(std::move(other.record_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Assigning over a handle kills the child it held, if that one has not been reaped.
    release();
    pid_ = std::exchange(other.pid_, -1);
    record_ = std::move(other.record_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Kills a child that has not been reaped, then lets go of everything. The check and the kill share
// one lock, because once a child is reaped its pid may be given to another process. wait() runs
// after the lock is given up, since it takes the same lock, and before `pid_` and `record_` are
// cleared, since it needs both.
void ChildProcess::release() {
  if (record_) {
    bool reap_here = false;
    {
      std::lock_guard lock(record_->mutex);
      (void)detail::kill_unless_reaped(*record_);
      reap_here = !record_->status && !record_->watched;
    }
    // Without the reaper thread, the killed child is reaped in place; that
    // is short.
    if (reap_here) (void)wait();
  }
  pid_ = -1;
  record_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

// Succeeds on an empty handle, while the wait functions report ECHILD there. It does not wait for
// the end or close the pipes.
std::expected<void, ProcessError> ChildProcess::kill() {
  if (!record_) return {};
  std::lock_guard lock(record_->mutex);
  return detail::kill_unless_reaped(*record_);
}

// An empty optional means that the child is still running.
std::expected<std::optional<ExitStatus>, ProcessError> ChildProcess::try_wait() {
  if (!record_) return std::unexpected(os_error(ECHILD));
  std::lock_guard lock(record_->mutex);
  return detail::reap_if_ended(*record_);
}

std::expected<ExitStatus, ProcessError> ChildProcess::wait() {
  if (!record_) return std::unexpected(os_error(ECHILD));
  for (;;) {
    auto status = try_wait();
    if (!status) return std::unexpected(status.error());
    if (const std::optional<ExitStatus>& ended = *status) return *ended;
    // Waits for the end without reaping and without the lock: the reaper
    // may get there first, and the next look then finds its status.
    siginfo_t info{};
    // WNOWAIT leaves the ended child in place, so the next try_wait can still collect its status;
    // an interrupted wait just looks again.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0 || errno == EINTR) continue;
    // Saved at once, as taking the lock may change errno. If the reaper collected the child in
    // between, waitid fails but the record has the status, which is then the answer.
    const int error = errno;
    std::lock_guard lock(record_->mutex);
    if (const std::optional<ExitStatus>& reaped = record_->status) return *reaped;
    return std::unexpected(os_error(error));
  }
}

// Looks, then sleeps, so even a timeout of 0 gets one look. With a timeout of 100 ms and a poll of
// 30 ms it looks at about 0, 30, 60, 90 and 100 ms, the last sleep being cut to fit. When time
// runs out the result is an empty optional and the child keeps running.
std::expected<std::optional<ExitStatus>, ProcessError> ChildProcess::wait_for(std::chrono::milliseconds timeout,
                                                                              std::chrono::milliseconds poll) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto status = try_wait();
    if (!status || *status) return status;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<ExitStatus>{};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
  }
}

// ---- process-wide helpers ----

void ignore_sigpipe() {
  // Applies to the whole process. Done once, so later spawns do not replace a handler installed
  // since.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::expected<std::filesystem::path, ProcessError> current_exe() {
  std::error_code ec;
  // If the program file was deleted while running, Linux appends " (deleted)" to this path.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return path;
}

std::expected<std::filesystem::path, ProcessError> executable_dir() {
  auto exe = current_exe();
  if (!exe) return std::unexpected(exe.error());
  if (!exe->has_parent_path()) return std::unexpected(ProcessError{"current_exe has no parent directory"});
  return exe->parent_path();
}

// Only joins the path; whether the program exists shows when it is spawned.
std::expected<std::filesystem::path, ProcessError> sibling_program(std::string_view base_name) {
  auto dir = executable_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / std::string(base_name);
}

// A pipe may take only part of the data: of 10 bytes it may accept 6, and the loop then offers the
// other 4. After an error some bytes may already have been sent.
std::expected<void, ProcessError> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(ProcessError{"failed to write whole buffer", ProcessError::Kind::WriteZero});
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// Has no deadline, so it blocks until the span is full. If the data ends early, the bytes read so
// far are gone from the descriptor.
std::expected<void, ProcessError> read_exact(int fd, std::span<std::byte> bytes) {
  while (!bytes.empty()) {
    auto n = read_some(fd, bytes, std::nullopt);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(ProcessError{"failed to fill whole buffer", ProcessError::Kind::UnexpectedEof});
    bytes = bytes.subspan(*n);
  }
  return {};
}

// Returns after one successful read, which may be shorter than the span; 0 means the end of the
// data. A deadline already past still polls once without waiting, so data that is ready is
// returned and not reported as a time-out.
std::expected<size_t, ProcessError> read_some(int fd, std::span<std::byte> bytes,
                                              std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // Round up so that a deadline a fraction of a millisecond away still waits.
      int wait_ms = left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
      pollfd pfd{fd, POLLIN, 0};
      int rc = ::poll(&pfd, 1, wait_ms);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
      }
      if (rc == 0) {
        // One poll waits at most 2^30 ms, about 12 days, so it can end before a distant deadline;
        // the loop then goes on waiting.
        if (std::chrono::steady_clock::now() < *deadline) continue;
        return std::unexpected(ProcessError{"timed out", ProcessError::Kind::TimedOut});
      }
    }
    ssize_t n = ::read(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    return static_cast<size_t>(n);
  }
}

}  // namespace quorvane::platform
