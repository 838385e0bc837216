#pragma once
// Ending the process. The application never unwinds its long-lived objects:
// the engine, its children and the detached threads end with the process.
#include <string_view>

namespace quorvane::app {

inline constexpr int kFatalExitCode = 101;

// Writes `text` to the error stream and ends the process with code 101.
[[noreturn]] void fatal(std::string_view text);

// Flushes the diagnostic lines (waiting at most diag::kExitFlush) and the
// standard streams, and ends the process with `code` at once.
[[noreturn]] void exit_now(int code);

}  // namespace quorvane::app
