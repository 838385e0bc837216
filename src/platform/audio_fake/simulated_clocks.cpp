#include "platform/audio_fake/simulated_clocks.hpp"

namespace quorvane::platform {

void SimulatedClocks::add(uint32_t rate, size_t period, std::function<void(size_t frames)> callback) {
  clocks_.push_back(Clock{rate, period, std::move(callback)});
}

void SimulatedClocks::run_for(double seconds) {
  const double until = now_ + seconds;
  while (!clocks_.empty()) {
    // The clock due first; due times (ticks + 1) * period / rate are compared
    // in whole numbers, so that equal times are equal.
    Clock* next = &clocks_.front();
    for (Clock& c : clocks_) {
      const uint64_t mine = static_cast<uint64_t>((c.ticks + 1) * c.period) * next->rate;
      const uint64_t theirs = static_cast<uint64_t>((next->ticks + 1) * next->period) * c.rate;
      if (mine < theirs) next = &c;
    }
    const double due = static_cast<double>((next->ticks + 1) * next->period) / next->rate;
    if (due > until) break;
    now_ = due;
    ++next->ticks;
    next->callback(next->period);
  }
  now_ = until;
}

}  // namespace quorvane::platform
