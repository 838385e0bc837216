#pragma once
// The stage between the transform's output and the processed ring that keeps
// the path's fill, and with it the latency, at a target: one block, plus what
// the output device asks for per callback (what it was granted, or more when
// it lately asked for more ahead of its time), plus what the input's periods
// can leave in the capture ring once a block is taken, plus an allowance for
// blocks that lately took long to process (an audio sidecar's exchange may
// take a while) or came late (a busy server handed a capture period over
// late); the allowance and a larger request rise at once, the allowance
// sinks by a millisecond a second and a larger request by five; the
// allowance is at most a block; plus a small margin. The periods are the
// ones the devices run at now, as the callbacks are told them.
// The fill is measured right after each push: the processed ring's fill as
// the device sees it (plus what the output callback took ahead of the
// device, see PathPacing::pulled_ahead), so that it moves smoothly with the
// clocks, plus the capture ring's and what the input captured since its
// latest callback (see PathPacing): it stays the same whatever the input's
// period, as one of 2048 frames hands over several blocks at once and one of
// 128 a quarter of one.
//
// - When the fill after a push has stayed above target + 2 ms for a whole
//   window (a quarter second, shorter the more blocks it is above: a stall's
//   backlog goes within a few blocks), all of the excess is dropped: whole
//   blocks are skipped and the rest of a block goes in a crossfade from the
//   first skipped block into the stream where it goes on, so the stream
//   stays continuous and the delay comes back to the target, not only to
//   within a block of it. The join is placed where the stream goes on in
//   step with where it comes from (best_join_offset), dropping up to
//   kJoinSearch less than asked: a voice or a tone then goes on without a
//   dip; what is left over is trimmed with the next window.
// - Clock drift between the input and the output device is taken up by a
//   variable-rate resampler steered by the drift loop; it stays bypassed
//   (the block is pushed as it is) until the loop first engages.
// - Whenever the output starts playing from the prime fill (at the start,
//   after an underrun), the window and the loop start afresh from there.
// - It works out the latency from the microphone to the output device: the
//   input device's latency for the newest frame it handed over, the path's
//   fill (which plays right after the output's latest buffer), the
//   resampler's hold-back and the output device's latency for that buffer.
//   The figure is given only once the output has played for a second since
//   it started (none before: no transient figure is shown), and is kept
//   through a re-prime until the new one has settled.
//
// Construction allocates (control code); push() is real-time safe on the
// transform thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/clock.hpp"
#include "engine/audio/audio_path_counters.hpp"
#include "engine/audio/drift_loop.hpp"
#include "engine/audio/path_pacing.hpp"
#include "engine/audio/ring.hpp"
#include "platform/dsp/resampler.hpp"

namespace quorvane::engine {

// Blocks the fill must stay above the target by kTrimFloor before it is
// trimmed, when it is less than a block above; a fill k blocks above waits
// 1 / (k + 1) of that, at least kShortestTrimWindowBlocks.
inline constexpr size_t kTrimWindowBlocks = 25;
inline constexpr size_t kShortestTrimWindowBlocks = 2;
// Samples above the target that are left alone: 2 ms.
inline constexpr size_t kTrimFloor = 96;
// The shortest crossfade a trim joins the stream with: 2 ms.
inline constexpr size_t kShortestJoin = 96;
// How much less than asked a trim may drop so that the join meets the voice
// in step (8 ms: a cycle of any voice above 125 Hz), and how much of the
// join is compared for it.
inline constexpr size_t kJoinSearch = 384;
inline constexpr size_t kJoinCompared = 256;
// Measurements the drift loop ignores after the fill jumped.
inline constexpr size_t kDriftHoldBlocks = 50;

class OutputFillControl {
 public:
  // `margin`: samples kept beyond one block and one device request. `clock`
  // is the one the device callbacks stamp their calls with. `latency_ms`
  // receives the mic-to-output latency once both devices have told theirs.
  OutputFillControl(size_t block, uint32_t margin, std::shared_ptr<PathPacing> pacing,
                    platform::VariableResampler resampler, const Clock& clock = system_clock(),
                    std::shared_ptr<AtomicF32> latency_ms = nullptr);

  // The fill the control aims for after a push, from what the pacing record
  // knows of the device now.
  uint32_t target() const;
  // The clock the pacing is kept on.
  const Clock& clock() const { return clock_; }
  // Trims, resamples and pushes one block, which took `processing` to make.
  // Samples the ring had no room for are counted as processed drops, trimmed
  // ones as output trims.
  void push(std::span<const float> block, RingProducer& ring, AudioPathCounters* counters,
            std::chrono::nanoseconds processing = {});

 private:
  void push_samples(std::span<const float> samples, RingProducer& ring, AudioPathCounters* counters);
  void measure_latency(double path_fill);
  // Observation window for a fill `excess` samples above the target.
  size_t trim_window(size_t excess) const;
  // The block that ends a trim: from the held block into `block` (the held
  // block itself when no whole block is skipped), less the samples of the
  // trim that were not whole blocks, give or take what lines the join up.
  std::span<const float> join_trimmed(std::span<const float> block);

  size_t n_;
  uint32_t margin_;
  std::shared_ptr<PathPacing> pacing_;
  platform::VariableResampler resampler_;
  const Clock& clock_;
  std::shared_ptr<AtomicF32> latency_ms_;
  float latency_average_ = 0.0f;   // the figure shown (0: none yet)
  float latency_settling_ = 0.0f;  // the average of the settling second half
  uint32_t latency_blocks_ = 0;    // measurements since the output (re)started
  DriftLoop loop_;
  uint64_t reprimes_seen_ = 0;
  uint64_t resumes_seen_ = 0;
  uint32_t capture_offset_seen_ = 0;  // the pacing's capture_offset at the previous block
  size_t window_blocks_ = 0;
  size_t window_min_ = 0;
  size_t dropping_ = 0;        // blocks still to skip, the last one crossfaded
  size_t trim_rest_ = 0;       // samples of the trim beyond whole blocks
  bool resampling_ = false;    // the resampler carries the stream (from the loop's first engagement on)
  size_t skip_output_ = 0;     // resampler output already played while bypassed
  float average_fill_ = 0.0f;
  double last_extra_ = 0.0;    // samples the pushes since the last measurement added beyond a block each
  double allowance_ = 0.0;     // the processing allowance, in samples
  double request_ = 0.0;       // the largest request lately, sinking like allowance_, in samples
  int64_t last_block_ns_ = 0;  // steady clock of the previous block (0: none yet)
  float last_peak_ = 0.0f;     // the largest magnitude of the block resampled last
  std::vector<float> held_;        // the first dropped block: the crossfade starts from it
  std::vector<float> joined_;      // the crossfaded block
  std::vector<float> previous_;    // the block pushed last, to prime the resampler with
  std::vector<float> resampled_;
};

}  // namespace quorvane::engine
