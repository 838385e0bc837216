/*
 * Counts device events and reports them in settled bursts. The host's watch calls noted(), which
 * raises a counter under the mutex and wakes the thread in run(); that thread compares the counter
 * with the last count it handled.
 */
#include "engine/service/device_follower.hpp"

#include "common/diag.hpp"
#include "common/thread.hpp"

namespace quorvane::engine {

DeviceFollower::DeviceFollower(platform::AudioHost& host, std::function<void()> on_settled,
                               std::chrono::milliseconds quiet)
    : on_settled_(std::move(on_settled)), quiet_(quiet) {
  // Watching starts before the thread does; events noted in between stay in the counter and are
  // picked up by the first wait.
  watch_ = host.watch_devices([this] { noted(); });
  if (!watch_) return;
  auto thread = spawn_named_thread("quorvane-device-follow", [this] { run(); });
  if (!thread) {
    diag::linef("[quorvane] device events are not followed: {}", thread.error());
    watch_.reset();
    return;
  }
  thread_ = std::move(*thread);
}

DeviceFollower::~DeviceFollower() {
  watch_.reset();  // no event is noted after this
  {
    // Set under the mutex so the thread cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeviceFollower::noted() {
  {
    std::lock_guard lock(mutex_);
    ++events_;
  }
  wake_.notify_all();
}

void DeviceFollower::run() {
  uint64_t handled = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || events_ != handled; });
    if (stopping_) return;
    // Until the events stop coming for a moment, or for long enough that
    // what is there now is worth telling.
    const auto latest = std::chrono::steady_clock::now() + kDeviceEventsLongest;
    // With a quiet time of 150 ms, events at 0, 100 and 200 ms lead to one call at about 350 ms.
    for (uint64_t seen = events_; std::chrono::steady_clock::now() < latest; seen = events_) {
      wake_.wait_for(lock, quiet_, [&] { return stopping_ || events_ != seen; });
      if (stopping_) return;
      if (events_ == seen) break;
    }
    // Recorded before unlocking: an event that arrives during the callback makes the counts differ
    // again and starts another round.
    handled = events_;
    lock.unlock();
    on_settled_();
    lock.lock();
  }
}

}  // namespace quorvane::engine
