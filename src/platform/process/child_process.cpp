// Linux implementation of child processes: posix_spawn with close-on-exec
// pipes, optional process groups, SIGKILL, waitpid, and a reaper thread for
// children released without a wait.
#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/thread.hpp"

extern char** environ;

namespace quorvane::platform {

ProcessError os_error(int errnum) {
  return ProcessError{fmt::format("{} (os error {})", std::system_category().message(errnum), errnum),
                      ProcessError::Kind::Os, errnum};
}

// ---- UniqueFd ----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- ExitStatus ----

std::string ExitStatus::code_text() const {
  if (code) return std::to_string(*code);
  if (signal) return fmt::format("killed by signal {}", *signal);
  return "unknown";
}

namespace {

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// ---- reaper: waits for children that were released without a wait ----

struct Reaper {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<pid_t> pending;
  bool started = false;
};

Reaper& reaper() {
  static Reaper* r = new Reaper();  // never destroyed: the thread may outlive main
  return *r;
}

void reap_blocking(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

void reaper_loop() {
  Reaper& r = reaper();
  for (;;) {
    pid_t pid;
    {
      std::unique_lock lock(r.mutex);
      r.ready.wait(lock, [&] { return !r.pending.empty(); });
      pid = r.pending.front();
      r.pending.pop_front();
    }
    reap_blocking(pid);
  }
}

void hand_to_reaper(pid_t pid) {
  Reaper& r = reaper();
  {
    std::lock_guard lock(r.mutex);
    if (!r.started) {
      auto spawned = spawn_detached_thread("quorvane-child-reaper", reaper_loop);
      if (!spawned) {
        // No thread: reap in place. The child was killed, so this is short.
        reap_blocking(pid);
        return;
      }
      r.started = true;
    }
    r.pending.push_back(pid);
  }
  r.ready.notify_one();
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, ProcessError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Our environment with `extra` added (an extra name replaces ours).
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) {
      if (key == name) replaced = true;
    }
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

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
  ignore_sigpipe();
  SpawnResources res;
  if (!res.ok()) return std::unexpected(os_error(ENOMEM));

  ChildProcess child;
  // The child's ends stay open here until posix_spawn returns; all pipe ends
  // are close-on-exec, and dup2 onto 0/1/2 clears the flag on the copies.
  UniqueFd child_ends[3];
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
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(res.attr(), 0);
  }
  ::posix_spawnattr_setflags(res.attr(), flags);

  std::string program = options.program.string();
  std::vector<std::string> env = build_environment(options.extra_env);
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = options.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), res.actions(), res.attr(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));
  child.pid_ = pid;
  child.own_group_ = options.own_process_group;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release_to_reaper();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release_to_reaper(); }

void ChildProcess::release_to_reaper() {
  if (pid_ > 0 && !status_) {
    (void)kill();
    hand_to_reaper(pid_);
  }
  pid_ = -1;
  status_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

std::expected<void, ProcessError> ChildProcess::kill() {
  if (pid_ <= 0 || status_) return {};
  if (own_group_ && ::kill(-pid_, SIGKILL) == 0) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
  return {};
}

std::expected<std::optional<ExitStatus>, ProcessError> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(os_error(ECHILD));
  if (own_group_) {
    // Look without reaping: while the leader is a zombie its group id cannot
    // be reused, so killing the rest of the group here is safe.
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
    }
    if (rc < 0) return std::unexpected(os_error(errno));
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    ::kill(-pid_, SIGKILL);
  }
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return std::unexpected(os_error(errno));
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = decode_status(raw);
  return status_;
}

std::expected<ExitStatus, ProcessError> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(os_error(ECHILD));
  if (own_group_) {
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
    }
    if (rc < 0) return std::unexpected(os_error(errno));
    ::kill(-pid_, SIGKILL);
  }
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return std::unexpected(os_error(errno));
  status_ = decode_status(raw);
  return *status_;
}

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
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::expected<std::filesystem::path, ProcessError> current_exe() {
  std::error_code ec;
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

std::expected<std::filesystem::path, ProcessError> sibling_program(std::string_view base_name) {
  auto dir = executable_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / std::string(base_name);
}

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

std::expected<void, ProcessError> read_exact(int fd, std::span<std::byte> bytes) {
  while (!bytes.empty()) {
    auto n = read_some(fd, bytes, std::nullopt);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(ProcessError{"failed to fill whole buffer", ProcessError::Kind::UnexpectedEof});
    bytes = bytes.subspan(*n);
  }
  return {};
}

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
