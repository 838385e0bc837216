#pragma once
// Counters that the real-time side updates and the control side reads: the
// audio path reports its over- and underruns here instead of logging them.
// Counts are cumulative over the controller's life. Each update is one relaxed
// atomic add: safe on device callbacks and the transform thread.
#include <atomic>
#include <cstdint>

namespace quorvane::engine {

struct AudioPathCounters {
  std::atomic<uint64_t> blocks_processed{0};        // blocks pushed to the processed ring
  std::atomic<uint64_t> capture_dropped{0};         // samples lost to a full capture ring
  std::atomic<uint64_t> processed_dropped{0};       // samples lost to a full processed ring
  std::atomic<uint64_t> output_underrun{0};         // output frames played as silence (ring empty)
  std::atomic<uint64_t> output_reprimes{0};         // times the processed ring ran dry while playing
  std::atomic<uint64_t> output_trimmed{0};          // samples dropped to bring the processed ring back to its target
  std::atomic<uint64_t> capture_trimmed{0};         // captured samples dropped because the transform fell behind
};

// The counters at one moment, for what one run added.
struct AudioPathCounts {
  uint64_t capture_dropped = 0;
  uint64_t processed_dropped = 0;
  uint64_t output_reprimes = 0;
  uint64_t output_trimmed = 0;
  uint64_t capture_trimmed = 0;

  static AudioPathCounts of(const AudioPathCounters& c) {
    return {c.capture_dropped.load(), c.processed_dropped.load(), c.output_reprimes.load(), c.output_trimmed.load(),
            c.capture_trimmed.load()};
  }
  AudioPathCounts since(const AudioPathCounts& start) const {
    return {capture_dropped - start.capture_dropped, processed_dropped - start.processed_dropped,
            output_reprimes - start.output_reprimes, output_trimmed - start.output_trimmed,
            capture_trimmed - start.capture_trimmed};
  }
};

}  // namespace quorvane::engine
