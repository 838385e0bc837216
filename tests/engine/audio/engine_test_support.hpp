#pragma once
// Helpers shared by the engine core tests.
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.hpp"

namespace quorvane::engine::testing {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Polls `done` every millisecond for up to `limit` (generous: CI is slow).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Collects diagnostic lines while alive. Reading them first writes the lines
// the audio threads left as records, as the supervisor's poll would.
class LogCapture {
 public:
  LogCapture() {
    diag::drain_realtime();  // records an earlier case left behind are not this capture's
    diag::set_observer([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { diag::set_observer(nullptr); }
  std::vector<std::string> lines() const {
    diag::drain_realtime();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  size_t count_prefix(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : lines()) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane::engine::testing
