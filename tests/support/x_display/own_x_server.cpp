/*
 * Spawns an X server, reads the display number it writes to its standard output, and returns the
 * running process together with the display name. Failures come back as error text instead of
 * exceptions.
 */
#include "own_x_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace quorvane::testing {

std::expected<OwnXServer, std::string> start_own_x_server(const std::filesystem::path& program,
                                                          const std::string& screen) {
  using Clock = std::chrono::steady_clock;
  platform::SpawnOptions options;
  options.program = program;
  options.args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  options.stdin_mode = platform::Stdio::Null;
  options.stderr_mode = platform::Stdio::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected("cannot start Xvfb: " + child.error().text);
  std::string number;
  pollfd waiting{child->stdout_fd(), POLLIN, 0};
  auto deadline = Clock::now() + std::chrono::seconds(30);
  // The number may arrive in pieces, so reading goes on until a newline. Each poll waits at most
  // 500 ms so the deadline is rechecked, and end of file stops the loop early.
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    if (::poll(&waiting, 1, 500) <= 0) continue;
    char buffer[32];
    auto n = ::read(child->stdout_fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  if (number.find('\n') == std::string::npos) return std::unexpected(std::string("Xvfb did not report its display"));
  // Output of "12" and a newline gives ":12".
  return OwnXServer{std::move(*child), ":" + number.substr(0, number.find('\n'))};
}

}  // namespace quorvane::testing
