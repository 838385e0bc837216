#pragma once
// Injectable clock: wall-clock milliseconds since the UNIX epoch and a
// monotonic clock. Tests install a ManualClock to drive time-based decisions.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace quorvane {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the UNIX epoch; 0 when the clock reads before it.
  virtual uint64_t wall_ms() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The real clocks.
Clock& system_clock();

// A steady time point as nanoseconds since the steady clock's epoch, the
// form the real-time records keep times in (one atomic integer each).
// Real-time safe.
inline int64_t steady_ns(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}
// The clock's steady time now, as above.
inline int64_t steady_ns(const Clock& clock) { return steady_ns(clock.steady_now()); }

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t wall_ms = 1'700'000'000'000ULL) : wall_ms_(wall_ms) {}
  uint64_t wall_ms() const override { return wall_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms_.load()));
  }
  void set_wall_ms(uint64_t ms) { wall_ms_.store(ms); }
  void advance_ms(uint64_t ms) {
    wall_ms_.fetch_add(ms);
    steady_ms_.fetch_add(static_cast<int64_t>(ms));
  }

 private:
  std::atomic<uint64_t> wall_ms_;
  std::atomic<int64_t> steady_ms_{0};
};

// Wall-clock milliseconds since the UNIX epoch from the system clock
// (0 before the epoch). Real-time safe: no allocation, no lock.
uint64_t unix_time_ms();

}  // namespace quorvane
