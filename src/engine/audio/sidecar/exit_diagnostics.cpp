/*
 * Turns a failed sidecar start into one message, and makes sure the child has ended or been killed
 * first. It polls for an exit, kills after the grace period, lets the forwarder drain the error
 * stream, and only then reads the capture. The exit status appears in the message only when the
 * child wrote nothing but whitespace to its error stream.
 */
#include "engine/audio/sidecar/exit_diagnostics.hpp"

#include <thread>

#include <fmt/format.h>

#include "common/text.hpp"

namespace quorvane::engine {
namespace {

std::string status_text(const platform::ExitStatus& status) {
  if (status.code) return fmt::format("exit code {}", *status.code);
  return status.code_text();  // "killed by signal N": no exit code on Linux
}

int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string debug_args(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(args[i]);
  }
  out += "]";
  return out;
}

std::string sidecar_exit_diagnostics(std::string_view message, StderrCapture& capture, platform::ChildProcess process,
                                     std::optional<StderrForwarder> forwarder, const SidecarSpawnRecord& record) {
  std::optional<std::string> status;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto polled = process.try_wait();
    // A failed poll leaves the status empty, which is later printed as "exit status unknown"; no
    // kill is sent on this path.
    if (!polled) break;
    if (*polled) {
      status = status_text(**polled);
      break;
    }
    if (std::chrono::steady_clock::now() - start < kDiagnosticsExitWait) {
      std::this_thread::sleep_for(kDiagnosticsPoll);
      continue;
    }
    // Taken before the kill, so the message gives the time the child was allowed, not the time it
    // took to die.
    int64_t waited = ms_since(start);
    (void)process.kill();  // the whole group: no grandchild keeps the error stream open
    auto waited_status = process.wait();
    status = waited_status ? fmt::format("killed forcefully after {}ms (child closed stdout but did not exit)", waited)
                           : fmt::format("killed forcefully after {}ms (wait failed)", waited);
    break;
  }
  // Must precede capture.text(): the child's last lines may still be on their way through the
  // forwarder.
  if (forwarder) forwarder->join_for(StderrForwarder::kJoinDeadline);

  std::string text = capture.text();
  std::string_view trimmed = trim(text);
  int64_t elapsed = ms_since(record.spawned_at);
  if (trimmed.empty()) {
    return fmt::format("{}; elapsed={}ms; sidecar produced no stderr ({}); exe={} args={}", message, elapsed,
                       status.value_or("exit status unknown"), record.exe_display, debug_args(record.args));
  }
  return fmt::format("{}; elapsed={}ms; sidecar stderr: {}", message, elapsed, utf8_tail(trimmed, 1024));
}

}  // namespace quorvane::engine
