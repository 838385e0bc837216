#pragma once
// A lock of the application is poisoned for good when an exception leaves
// an operation that holds it. Tests poison one the same way.
#include <stdexcept>

namespace quorvane::testing {

// Takes the guard that `lock` returns and throws while holding it; the
// exception is caught here. Works with any lock whose guard poisons on an
// exception (PoisonMutex::lock, or an accessor that hands out its guard).
template <typename LockFn>
void throw_while_holding(LockFn&& lock) {
  try {
    auto guard = lock();
    throw std::runtime_error("thrown while the lock was held");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace quorvane::testing
