#pragma once
// Helpers shared by the engine core tests.
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "diag_lines.hpp"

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

}  // namespace quorvane::engine::testing
