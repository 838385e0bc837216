#pragma once
// Wakes the transform thread when the input callback has queued a whole
// block, so that the thread sleeps until there is work instead of polling
// the capture ring.
//
// Real-time safety: notify() is safe on a device callback (one atomic
// exchange and, when the thread is not already signalled, one semaphore
// release: an atomic add and a futex wake, no lock). wait_for() blocks the
// calling thread (the transform thread) for at most the given time.
#include <atomic>
#include <chrono>
#include <semaphore>

namespace quorvane::engine {

class BlockSignal {
 public:
  // Signals once; further notifications before the next wait are folded
  // into it, so the semaphore's count stays at 0 or 1.
  void notify() {
    if (!pending_.exchange(true, std::memory_order_acq_rel)) ready_.release();
  }

  // True when notified (perhaps before the call), false when `limit` passed.
  // Whatever was queued before a notification is visible once this returns
  // true.
  bool wait_for(std::chrono::microseconds limit) {
    if (!ready_.try_acquire_for(limit)) return false;
    // Cleared after the acquire: a notification that comes in between finds
    // the flag set and releases nothing, but its data was queued before it
    // and the caller looks at the ring next.
    pending_.exchange(false, std::memory_order_acq_rel);
    return true;
  }

 private:
  std::atomic<bool> pending_{false};
  std::counting_semaphore<1> ready_{0};
};

}  // namespace quorvane::engine
