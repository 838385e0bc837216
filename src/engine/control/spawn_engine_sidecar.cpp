/*
 * Builds the engine backend in steps: find the program, start a child with piped standard input
 * and output, then wrap it in a backend that can start another. Each step passes its failure up as
 * plain text. The first child is started before the backend exists, so a program that cannot be
 * spawned fails here and not at the first command.
 */
#include "engine/control/spawn_engine_sidecar.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine {

#ifdef _WIN32
inline constexpr const char* kEngineDoubleFile = "engine_double.exe";
#else
inline constexpr const char* kEngineDoubleFile = "engine_double";
#endif

std::expected<std::filesystem::path, std::string> engine_double_path() {
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected("current_exe: " + exe.error().text);
  if (!exe->has_parent_path()) return std::unexpected(std::string("current_exe has no parent dir"));
  return exe->parent_path() / kEngineDoubleFile;
}

// Also runs later as the backend's respawn, so each fresh child gets the same pipes and limits as
// the first.
std::expected<EngineSidecarChild, std::string> spawn_engine_child(const EngineSidecarLaunch& launch) {
  platform::SpawnOptions options;
  options.program = launch.program;
  options.args = launch.args;
  options.stdin_mode = platform::Stdio::Piped;
  options.stdout_mode = platform::Stdio::Piped;
  options.stderr_mode = platform::Stdio::Inherit;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    return std::unexpected(
        fmt::format("failed to spawn sidecar at {}: {}", launch.program.string(), child.error().text));
  }
  // Both pipe ends are taken out of the child before it is moved into the result.
  platform::UniqueFd in = child->take_stdin();
  if (!in) return std::unexpected(std::string("sidecar stdin not captured"));
  platform::UniqueFd out = child->take_stdout();
  if (!out) return std::unexpected(std::string("sidecar stdout not captured"));
  // Our end only: the child's end of the pipe is a description of its own.
  (void)::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  // write_until depends on the non-blocking mode: on a full pipe it gets EAGAIN and polls with the
  // time left, where a blocking write could outlast the exchange deadline.
  return EngineSidecarChild{std::move(*child), std::move(in),
                            control::ReplyLineReader(std::move(out), kMaxReplyLineBytes)};
}

std::expected<std::unique_ptr<SidecarEngineBackend>, std::string> spawn_engine_sidecar(
    const EngineSidecarLaunch& launch) {
  auto first = spawn_engine_child(launch);
  if (!first) return std::unexpected(std::move(first.error()));
  // The lambda holds its own copy of `launch`, since a respawn can come long after the caller's
  // object is gone.
  auto backend = std::make_unique<SidecarEngineBackend>(
      std::move(*first), [launch] { return spawn_engine_child(launch); }, launch.exchange_timeout);
  diag::line("[quorvane] using sidecar engine backend");
  return backend;
}

std::expected<std::unique_ptr<EngineBackend>, std::string> start_engine_sidecar_backend() {
  auto program = engine_double_path();
  if (!program) return std::unexpected(std::move(program.error()));
  // `args` stays empty and the exchange time-out keeps its default of 10,000 ms.
  EngineSidecarLaunch launch;
  launch.program = std::move(*program);
  auto backend = spawn_engine_sidecar(launch);
  if (!backend) return std::unexpected(std::move(backend.error()));
  return std::unique_ptr<EngineBackend>(std::move(*backend));
}

}  // namespace quorvane::engine
