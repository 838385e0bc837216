#pragma once
// What the device callbacks and the transform thread's pacing stages share
// about the rings: the fill they aim for, the periods the devices run at (as
// the server tells each callback: a graph may run 128 frames or 2048, and
// change while running), the underruns after which the output waited for the
// target fill again, and what the latency readout is made of (the devices'
// own latencies and the rings' fills). One record per run; every field is an
// atomic of its own, so the real-time threads and the control side use it
// without a lock.
//
// The fill the pacing keeps is the path's: what the processed ring holds as
// the output device sees it, plus what waits in the capture ring, plus the
// time since the input's latest callback (what the input device has captured
// since and hands over with its next one). Taken right after a push it is
// the same whatever part of the input's period the push falls in, and
// whether the period brings part of a block or several blocks at once; the
// processed ring's own fill moves by up to a period with those.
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
  // Set by the audio thread once the streams are built (0: not known), then
  // by the callbacks as the server tells them.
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
  std::atomic<uint32_t> target_fill{0};  // samples the path should hold right after a push
  std::atomic<int64_t> last_push_ns{0};  // steady clock of the latest push
  std::atomic<uint64_t> pushes{0};  // pushes so far
  std::atomic<uint32_t> block_frames{0};  // samples per push
  std::atomic<uint32_t> processing_allowance{0};  // samples: how slow or late blocks lately were, at worst
  AtomicF32 average_fill{0.0f};  // processed ring fill after each push, smoothed (samples)
  std::atomic<uint32_t> capture_queued{0};  // capture ring fill once the latest block was taken (samples)
  std::atomic<uint32_t> capture_offset{0};  // the most that fill lay off the input's period pattern (see push_jitter)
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
  // Real-time safe. Samples the input device has captured since its latest
  // callback (0 before the first), at most `most`.
  double captured_since(std::chrono::steady_clock::time_point now, double rate, double most) const {
    const int64_t at = last_capture_ns.load(std::memory_order_relaxed);
    if (at == 0) return 0.0;
    return std::clamp(static_cast<double>(steady_ns(now) - at) * 1e-9 * rate, 0.0, most);
  }
  // Real-time safe. What the output callback waits for before it plays: the
  // target less what the rest of the path holds now, so that the path holds
  // the target once it plays. Before the input's first callback, the target
  // less half a block.
  size_t prime_fill(std::chrono::steady_clock::time_point now, double rate) const {
    const double target = target_fill.load(std::memory_order_relaxed);
    const double block = block_frames.load(std::memory_order_relaxed);
    if (last_capture_ns.load(std::memory_order_relaxed) == 0) return static_cast<size_t>(target - block / 2);
    const double rest = capture_queued.load(std::memory_order_relaxed) + captured_since(now, rate, push_interval());
    return static_cast<size_t>(std::max(0.0, target - rest));
  }
  // What the path holds beyond a block and the output's request, at most,
  // through no fault of the transform thread, in samples: a block is
  // complete only with the first input callback that brings its last
  // sample, and what that callback brings beyond it waits for the next one.
  // A period that does not divide the block leaves up to period - gcd(block,
  // period) waiting; one longer than a block hands its blocks over at once,
  // and the path holds them until the next period's come, a period later.
  // Plus where the deliveries fall against the blocks: what the capture
  // ring's fill after a take lay off multiples of that gcd (capture_offset;
  // 0 while the input delivers whole periods from the start). An unknown
  // period counts as a block.
  uint32_t push_jitter() const {
    const uint32_t block = block_frames.load(std::memory_order_relaxed);
    if (block == 0) return 0;
    const uint32_t period = capture_period.load(std::memory_order_relaxed);
    const uint32_t step = period == 0 ? block : period;
    return step - std::gcd(step, block) + capture_offset.load(std::memory_order_relaxed);
  }
  // Real-time safe, on the transform thread: notes what the capture ring
  // holds once a block was taken.
  void note_capture_queued(uint32_t samples) {
    capture_queued.store(samples, std::memory_order_relaxed);
    const uint32_t block = block_frames.load(std::memory_order_relaxed);
    if (block == 0) return;
    const uint32_t period = capture_period.load(std::memory_order_relaxed);
    const uint32_t offset = samples % std::gcd(period == 0 ? block : period, block);
    if (offset > capture_offset.load(std::memory_order_relaxed))
      capture_offset.store(offset, std::memory_order_relaxed);
  }
  // The longest time between two pushes that the input's periods explain, in
  // samples: a block and what a period that does not divide it delays one
  // by, or a period longer than a block (whose blocks come together, once a
  // period).
  uint32_t push_interval() const {
    const uint32_t period = capture_period.load(std::memory_order_relaxed);
    const uint32_t block = block_frames.load(std::memory_order_relaxed);
    if (period > block) return period;
    return period == 0 ? block : block + period - std::gcd(period, block);
  }
  // The request size the fill has to cover: what was granted, or more when
  // the device asks for more.
  uint32_t request() const {
    const uint32_t granted = granted_request.load(std::memory_order_relaxed);
    const uint32_t largest = largest_request.load(std::memory_order_relaxed);
    return granted > largest ? granted : largest;
  }
};

// Samples of each ring of the path.
struct PathRingSizes {
  size_t capture = 0;
  size_t processed = 0;
};

// 100 ms, or what the devices' periods need where they run longer ones: the
// capture ring holds what the transform thread still takes in a burst (a
// period or a block, and two blocks) and the next period besides; the
// processed ring the highest target (push_jitter at its most, short of a
// period, and the largest allowance for slow blocks, a block), on top of it
// what a period may push above it at once, and room to trim from. Control
// code: the audio thread sizes the rings with it before the streams play.
inline PathRingSizes path_ring_sizes(size_t block, uint32_t capture_period, uint32_t output_request, uint32_t margin) {
  constexpr size_t kLeast = 4800;
  const size_t delivery = std::max<size_t>(block, capture_period);
  const size_t step = capture_period == 0 ? block : capture_period;
  const size_t highest_target = block + output_request + step + block + margin;
  return {std::max(kLeast, 2 * delivery + 4 * block), std::max(kLeast, highest_target + delivery + 2 * block)};
}

}  // namespace quorvane::engine
