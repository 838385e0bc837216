#pragma once
// How the transform thread takes its blocks from the capture ring. Normally
// the ring holds at most one device delivery beyond the block taken, and
// what queued while a slow block was processed; when the thread has fallen
// further behind (it was stalled), the older blocks are dropped so that the
// voice is not carried on late: the block taken is crossfaded into the
// newest whole block, which keeps the stream continuous.
//
// Construction allocates (control code); take() is real-time safe on the
// transform thread.
#include <memory>
#include <span>
#include <vector>

#include "engine/audio/audio_path_counters.hpp"
#include "engine/audio/path_pacing.hpp"
#include "engine/audio/ring.hpp"

namespace quorvane::engine {

// Blocks of backlog, beyond one device delivery, that are still processed
// in a burst rather than dropped. What it leaves in the ring goes into the
// pacing record (capture_queued) at each take.
inline constexpr size_t kCaptureSlackBlocks = 2;

class CaptureIntake {
 public:
  CaptureIntake(size_t block, std::shared_ptr<PathPacing> pacing);
  // Fills `out` (one block) from `ring`, which holds at least one block.
  void take(RingConsumer& ring, std::span<float> out, AudioPathCounters* counters);

 private:
  size_t n_;
  std::shared_ptr<PathPacing> pacing_;
  std::vector<float> newest_;
};

}  // namespace quorvane::engine
