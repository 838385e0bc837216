#pragma once
// The recent text of a sidecar's error stream, for failure messages. Shared
// between its forwarder (which appends) and the spawner (which reads it in
// the exit diagnostics). Bounded: once it holds 8192 bytes or more it is cut
// to its last 4096, starting at a character boundary.
#include <string>
#include <string_view>

#include "common/poison_mutex.hpp"

namespace quorvane::engine {

class StderrCapture {
 public:
  static constexpr size_t kCutAt = 8192;
  static constexpr size_t kKeep = 4096;

  // Appends the line and a LF (skipped when the lock is poisoned).
  void append_line(std::string_view line);
  // A copy of the text ("" when the lock is poisoned).
  std::string text();

 private:
  PoisonMutex<std::string> text_;
};

// The last `max_bytes` of `text`, the cut moved forward past bytes that
// continue a UTF-8 character.
std::string_view utf8_tail(std::string_view text, size_t max_bytes);

}  // namespace quorvane::engine
