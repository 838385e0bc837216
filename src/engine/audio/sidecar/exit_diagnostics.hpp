#pragma once
// What a failed sidecar handshake reports: the failure, the child's exit
// status (or how it was ended) and the tail of its error stream. Control code;
// runs on the thread that performed the handshake.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/sidecar/stderr_capture.hpp"
#include "engine/audio/sidecar/stderr_forwarder.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine {

// Kept by a spawn for the diagnostics.
struct SidecarSpawnRecord {
  std::string exe_display;
  std::vector<std::string> args;
  std::chrono::steady_clock::time_point spawned_at;
};

inline constexpr std::chrono::milliseconds kDiagnosticsExitWait{500};
inline constexpr std::chrono::milliseconds kDiagnosticsPoll{25};

// Gives a living child up to 500 ms to exit (polled every 25 ms), then kills
// its group and waits; waits at most about 500 ms for the forwarder; then
// answers
//   "{message}; elapsed={}ms; sidecar produced no stderr ({status}); exe={} args=[..]"
// or, when the child wrote to its error stream,
//   "{message}; elapsed={}ms; sidecar stderr: {last 1024 bytes}".
// The status is "exit code N", "killed by signal N", "killed forcefully after
// {}ms (child closed stdout but did not exit)" (or "(wait failed)"), or "exit
// status unknown". Never fails; the process is released at the end.
std::string sidecar_exit_diagnostics(std::string_view message, StderrCapture& capture, platform::ChildProcess process,
                                     std::optional<StderrForwarder> forwarder, const SidecarSpawnRecord& record);

// ["a", "b"]: an argument list as messages print it.
std::string debug_args(const std::vector<std::string>& args);

}  // namespace quorvane::engine
