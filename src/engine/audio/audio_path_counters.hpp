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
};

}  // namespace quorvane::engine
