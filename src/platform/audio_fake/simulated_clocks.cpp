#include "platform/audio_fake/simulated_clocks.hpp"

namespace quorvane::platform {

void SimulatedClocks::add(uint32_t rate, size_t period, std::function<void(size_t frames)> callback, size_t offset) {
  clocks_.push_back(Clock{rate, period, std::move(callback), offset});
}

void SimulatedClocks::run_for(double seconds) {
  const double until = now_ + seconds;
  while (!clocks_.empty()) {
    // The clock due first; due times (offset + (ticks + 1) * period) / rate
    // are compared in whole numbers, so that equal times are equal.
    Clock* next = &clocks_.front();
    for (Clock& c : clocks_) {
      const uint64_t mine = c.next_frame() * next->rate;
      const uint64_t theirs = next->next_frame() * c.rate;
      if (mine < theirs) next = &c;
    }
    const double due = static_cast<double>(next->next_frame()) / next->rate;
    if (due > until) break;
    now_ = due;
    ++next->ticks;
    next->callback(next->period);
  }
  now_ = until;
}

}  // namespace quorvane::platform
