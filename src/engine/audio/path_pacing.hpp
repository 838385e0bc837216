#pragma once
// What the device callbacks and the transform thread's pacing stages share
// about the rings: the fill they aim for, what the output device asks for per
// callback, the underruns after which the output waited for the target fill
// again, and what the latency readout is made of (the devices' own latencies
// and the rings' fills). One record per run; every field is an atomic of its
// own, so the real-time threads and the control side use it without a lock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "common/atomic_f32.hpp"
#include "common/clock.hpp"

namespace quorvane::engine {

struct PathPacing {
  // Set by the audio thread once the streams are built (0: not known).
  std::atomic<uint32_t> granted_request{0};  // frames the output device asks for per callback
  std::atomic<uint32_t> capture_period{0};   // frames the input device delivers per callback
  // Written by the input callback.
  std::atomic<int64_t> capture_latency_us{-1};  // age of the newest frame it was handed (-1: not told)
  std::atomic<int64_t> last_capture_ns{0};      // steady clock of its latest callback
  // Written by the output callback.
  std::atomic<int64_t> playback_latency_us{-1};  // time until its latest buffer starts playing (-1: not told)
  std::atomic<uint32_t> largest_request{0};  // the most frames it was asked for in one callback since the
                                             // transform thread last took the value
  std::atomic<int64_t> last_pull_ns{0};  // steady clock of its latest callback
  std::atomic<uint32_t> last_pull_frames{0};  // frames it took then (0: no callback yet)
  std::atomic<uint64_t> reprimes{0};  // underruns after which it waited to prime again
  std::atomic<uint64_t> resumes{0};  // times it started playing after waiting (the start included)
  // Written by the transform thread (the audio thread sets the first values).
  std::atomic<uint32_t> target_fill{0};  // samples the ring should hold right after a push
  std::atomic<int64_t> last_push_ns{0};  // steady clock of the latest push
  std::atomic<uint64_t> pushes{0};  // pushes so far
  std::atomic<uint32_t> block_frames{0};  // samples per push
  std::atomic<uint32_t> processing_allowance{0};  // samples: how slow or late blocks lately were, at worst
  AtomicF32 average_fill{0.0f};  // processed ring fill after each push, smoothed (samples)
  AtomicF32 capture_backlog{0.0f};  // capture ring fill once a block is taken, smoothed (samples)
  std::atomic<uint32_t> resampler_delay{0};  // samples the drift resampler holds back (0 while bypassed)
  AtomicF32 latency_ms{0.0f};  // microphone to output device, smoothed (0: not known yet)

  // Real-time safe: a compare-and-swap loop that only ever raises the value.
  void observe_request(uint32_t frames) {
    uint32_t seen = largest_request.load(std::memory_order_relaxed);
    while (frames > seen && !largest_request.compare_exchange_weak(seen, frames, std::memory_order_relaxed)) {
    }
  }
  // Real-time safe. How far ahead of the device a request of `frames` now
  // takes the ring, before note_pull: a request that comes later than the
  // previous one's length of time and asks for more (a server that was busy
  // takes what it missed) takes no more ahead than one on time.
  uint32_t ahead_of_device(std::chrono::steady_clock::time_point now, uint32_t frames, double rate) const {
    const uint32_t previous = last_pull_frames.load(std::memory_order_relaxed);
    if (previous == 0) return frames;
    const double since =
        static_cast<double>(steady_ns(now) - last_pull_ns.load(std::memory_order_relaxed)) * 1e-9 * rate;
    const double behind = std::clamp(since - previous, 0.0, static_cast<double>(frames));
    return static_cast<uint32_t>(std::lround(frames - behind));
  }
  // Real-time safe. The output callback notes each callback.
  void note_pull(std::chrono::steady_clock::time_point now, uint32_t frames) {
    last_pull_frames.store(frames, std::memory_order_relaxed);
    last_pull_ns.store(steady_ns(now), std::memory_order_release);
  }
  // Samples the output callback took ahead of the device: a callback takes
  // a whole request at once, which the device then plays over the request's
  // length of time. The ring's fill plus these is the fill as the device
  // sees it, free of the steps the requests make.
  double pulled_ahead(std::chrono::steady_clock::time_point now, double rate) const {
    const int64_t at = last_pull_ns.load(std::memory_order_acquire);
    const double frames = last_pull_frames.load(std::memory_order_relaxed);
    const double elapsed = static_cast<double>(steady_ns(now) - at) * 1e-9;
    return std::clamp(frames - elapsed * rate, 0.0, frames);
  }
  // Real-time safe. What the output callback waits for before it plays:
  // the target, less what the device will have played of it by the next
  // push, so that the fill right after that push is the target.
  size_t prime_fill(std::chrono::steady_clock::time_point now, double rate) const {
    const double target = target_fill.load(std::memory_order_relaxed);
    const double block = block_frames.load(std::memory_order_relaxed);
    if (pushes.load(std::memory_order_acquire) == 0) return static_cast<size_t>(target - block / 2);
    const int64_t pushed_at = last_push_ns.load(std::memory_order_relaxed);
    const double since = static_cast<double>(steady_ns(now) - pushed_at) * 1e-9 * rate;
    return static_cast<size_t>(target - std::clamp(since, 0.0, block));
  }
  // How late a push can come through no fault of the transform thread: a
  // block is complete only with the first input callback that brings its
  // last sample, so when the input's period does not divide the block, the
  // pushes come up to period - gcd(block, period) late.
  uint32_t push_jitter() const {
    const uint32_t period = capture_period.load(std::memory_order_relaxed);
    const uint32_t block = block_frames.load(std::memory_order_relaxed);
    if (period == 0 || block == 0) return 0;
    return period - std::gcd(period, block);
  }
  // The request size the fill has to cover: what was granted, or more when
  // the device asks for more.
  uint32_t request() const {
    const uint32_t granted = granted_request.load(std::memory_order_relaxed);
    const uint32_t largest = largest_request.load(std::memory_order_relaxed);
    return granted > largest ? granted : largest;
  }
};

}  // namespace quorvane::engine
