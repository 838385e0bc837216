#include "engine/audio/capture_intake.hpp"

#include <algorithm>

#include "engine/audio/crossfade.hpp"

namespace quorvane::engine {

CaptureIntake::CaptureIntake(size_t block, std::shared_ptr<PathPacing> pacing)
    : n_(block), pacing_(std::move(pacing)), newest_(block, 0.0f) {}

void CaptureIntake::take(RingConsumer& ring, std::span<float> out, AudioPathCounters* counters) {
  ring.pop_slice(out);
  const size_t backlog = ring.len();
  pacing_->note_capture_queued(static_cast<uint32_t>(backlog));
  // What piles up while a slow block is processed is not a stall.
  const size_t delivery = std::max<size_t>(n_, pacing_->capture_period.load(std::memory_order_relaxed)) +
                          pacing_->processing_allowance.load(std::memory_order_relaxed);
  if (backlog >= delivery + kCaptureSlackBlocks * n_) {
    const size_t drop = (backlog - delivery) / n_;  // whole blocks, the last one crossfaded into
    ring.discard((drop - 1) * n_);
    ring.pop_slice(newest_);
    crossfade(out, newest_, out);
    pacing_->note_capture_queued(static_cast<uint32_t>(ring.len()));
    if (counters) counters->capture_trimmed.fetch_add(drop * n_, std::memory_order_relaxed);
  }
}

}  // namespace quorvane::engine
