#pragma once
// An Xvfb of the test's own, for tests that run where $DISPLAY is unset.
// Started with -displayfd, so it takes a free display number and reports it,
// and with -noreset: an X server otherwise resets when its last client
// leaves, and refuses whoever connects meanwhile (EGL opens a second
// connection right after closing its first, and lost that race under load).
#include <expected>
#include <filesystem>
#include <string>

#include "platform/process/child_process.hpp"

namespace quorvane::testing {

struct OwnXServer {
  platform::ChildProcess process;  // stops the server when dropped
  std::string display;             // ":<number>"
};

// Starts `program` (an Xvfb) with one screen of `screen` ("WIDTHxHEIGHTxDEPTH")
// and waits (at most 30 s) for it to report its display. Errors: "cannot start
// Xvfb: <reason>", "Xvfb did not report its display".
std::expected<OwnXServer, std::string> start_own_x_server(const std::filesystem::path& program,
                                                          const std::string& screen);

}  // namespace quorvane::testing
