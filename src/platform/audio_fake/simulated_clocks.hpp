#pragma once
// Device clocks in simulated time, for tests of what happens between streams
// whose clocks differ: each clock calls its callback every `period` frames at
// its own `rate`, and run_for() calls them in time order, so that minutes of
// two devices drifting apart run in a moment and the same every time. The
// callbacks run on the calling thread; they pump FakeStreams or call the
// engine's device callbacks directly. It is also a Clock that reads the
// simulated time, for what the engine stamps with the steady clock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/clock.hpp"

namespace quorvane::platform {

class SimulatedClocks final : public Clock {
 public:
  // `callback` gets the clock's period each time it is due: first after
  // `offset` + `period` frames, then every `period` frames.
  void add(uint32_t rate, size_t period, std::function<void(size_t frames)> callback, size_t offset = 0);
  // Calls every callback that falls due within the next `seconds`, earliest
  // first; callbacks due at the same moment run in the order they were added.
  void run_for(double seconds);
  // Simulated seconds since the start.
  double now() const { return now_; }

  // --- Clock: the start is an hour into the steady clock and at a fixed
  // wall-clock time.
  uint64_t wall_ms() const override { return 1'700'000'000'000ULL + static_cast<uint64_t>(now_ * 1000.0); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1)) +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(now_));
  }

 private:
  struct Clock {
    uint32_t rate;
    size_t period;
    std::function<void(size_t)> callback;
    size_t offset = 0;
    uint64_t ticks = 0;  // callbacks made so far; the next is due at (offset + (ticks + 1) * period) / rate
    uint64_t next_frame() const { return offset + (ticks + 1) * period; }
  };
  std::vector<Clock> clocks_;
  double now_ = 0.0;
};

}  // namespace quorvane::platform
