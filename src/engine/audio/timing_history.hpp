#pragma once
// Durations of the last 60 transform calls, oldest first. Fixed storage: safe
// on the transform thread.
#include <array>
#include <chrono>
#include <cstddef>

namespace quorvane::engine {

class TimingHistory {
 public:
  static constexpr size_t kCapacity = 60;
  void push(std::chrono::nanoseconds duration) {
    if (size_ == kCapacity) {
      entries_[start_] = duration;
      start_ = (start_ + 1) % kCapacity;
    } else {
      entries_[(start_ + size_) % kCapacity] = duration;
      ++size_;
    }
  }
  void clear() {
    start_ = 0;
    size_ = 0;
  }
  size_t size() const { return size_; }
  // i = 0 is the oldest entry kept.
  std::chrono::nanoseconds at(size_t i) const { return entries_[(start_ + i) % kCapacity]; }

 private:
  std::array<std::chrono::nanoseconds, kCapacity> entries_{};
  size_t start_ = 0;
  size_t size_ = 0;
};

}  // namespace quorvane::engine
