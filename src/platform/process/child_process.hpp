#pragma once
// Child processes with piped standard streams. A child has one owner; dropping
// a ChildProcess that was not waited for kills it. Every child is reaped as
// soon as it ends, whether or not its owner asks (child_reaper.hpp), so no
// zombie remains. Every program of the system ignores SIGPIPE: a dead child
// shows up as a write error, never as a signal that ends us.
// Control code only.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::platform {

namespace detail {
struct ChildRecord;
}

struct ProcessError {
  enum class Kind : uint8_t { Os, UnexpectedEof, WriteZero, TimedOut };
  std::string text;  // the system's error text: "Broken pipe (os error 32)"
  Kind kind = Kind::Os;
  int os_error = 0;  // errno for Kind::Os
};

// "No such file or directory (os error 2)"
ProcessError os_error(int errnum);

// An owned file descriptor (closed when dropped).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

enum class Stdio : uint8_t { Piped, Inherit, Null };

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;                                  // without argv[0]
  std::vector<std::pair<std::string, std::string>> extra_env;     // added to our environment
  Stdio stdin_mode = Stdio::Piped;
  Stdio stdout_mode = Stdio::Piped;
  Stdio stderr_mode = Stdio::Inherit;
  // Put the child in a process group of its own; kill() then ends the group,
  // so a grandchild holding a pipe open cannot keep a reader blocked. Once
  // the leader is seen to have exited (try_wait/wait), what is left of its
  // group is killed before the leader is reaped.
  bool own_process_group = false;
};

struct ExitStatus {
  std::optional<int> code;    // normal exit
  std::optional<int> signal;  // killed by a signal (no exit code on Linux)
  bool success() const { return code && *code == 0; }
  // "exit code 3" / "killed by signal 9"; where a message prints only the exit
  // code, callers print code_text().
  std::string code_text() const;  // "3" or "killed by signal 9"
};

class ChildProcess {
 public:
  static std::expected<ChildProcess, ProcessError> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills a child that has not been reaped; the reaper reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The parent's pipe ends; empty when not piped or already taken.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  int stdin_fd() const { return stdin_.get(); }
  int stdout_fd() const { return stdout_.get(); }
  int stderr_fd() const { return stderr_.get(); }

  // SIGKILL to the child (to its group when it has one). Killing a child that
  // has already been reaped is not an error.
  std::expected<void, ProcessError> kill();
  // Non-blocking: the exit status once the child has exited, else nothing.
  // The child is reaped by the first look that sees its exit (this call's or
  // the reaper's); later calls answer the same status.
  std::expected<std::optional<ExitStatus>, ProcessError> try_wait();
  // Blocks until the child exits.
  std::expected<ExitStatus, ProcessError> wait();
  // Polls every `poll` until the child exits or `timeout` passes.
  std::expected<std::optional<ExitStatus>, ProcessError> wait_for(
      std::chrono::milliseconds timeout, std::chrono::milliseconds poll = std::chrono::milliseconds(10));

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  // Shared with the reaper thread.
  std::shared_ptr<detail::ChildRecord> record_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Ignores SIGPIPE for the whole process (idempotent). Every program's main
// calls it first.
void ignore_sigpipe();

// The running executable's path (/proc/self/exe).
std::expected<std::filesystem::path, ProcessError> current_exe();
// The folder of the running executable ("current_exe has no parent
// directory" when it has none).
std::expected<std::filesystem::path, ProcessError> executable_dir();
// A program shipped beside the running executable, under its base name
// ("audio_double"; ".exe" is added on Windows only).
std::expected<std::filesystem::path, ProcessError> sibling_program(std::string_view base_name);

// Blocking pipe I/O that retries on EINTR and short transfers.
// read_exact fails with "failed to fill whole buffer" (Kind::UnexpectedEof)
// at end of file; write_all with "failed to write whole buffer" when a write
// accepts nothing.
std::expected<void, ProcessError> write_all(int fd, std::span<const std::byte> bytes);
std::expected<void, ProcessError> read_exact(int fd, std::span<std::byte> bytes);
// Reads what is available, waiting at most until `deadline` for the first
// byte (none: no limit). 0 bytes is end of file; a time-out is Kind::TimedOut.
std::expected<size_t, ProcessError> read_some(int fd, std::span<std::byte> bytes,
                                              std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace quorvane::platform
