#include "engine/audio/fill_control.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/audio/crossfade.hpp"
#include "engine/audio/join_alignment.hpp"

namespace quorvane::engine {
namespace {

constexpr float kFillSmoothing = 0.05f;  // per block: the readout's fill follows within about 0.2 s
constexpr double kSampleRate = 48000.0;
// The allowance sinks slowly: a machine whose threads wake late now and then
// (an idle one saving power, a virtual one) is late again within seconds,
// and an allowance gone by then runs the output dry each time. One
// millisecond a second.
constexpr double kAllowanceSinkPerBlock = 0.48;
// A larger request sinks faster: the device says at each callback what it asks.
constexpr double kRequestSinkPerBlock = 2.4;  // samples: five milliseconds a second
// A block that took longer than its own length of time was held up (a
// stopped process, a preempted thread), not slow by nature, as no transform
// keeps up that way: what it piled up is trimmed like any other stall
// instead of being kept as delay.
constexpr double kMostAllowanceBlocks = 1.0;
// A block that comes later than its input device's timing explains (the
// server handed a capture period over late, the thread woke late) counts
// like a slow one, by how late it was: a busy server tends to be late a few
// times in a row. Later than two blocks is a stall, which the trims and the
// re-prime deal with.
constexpr double kMostLatenessBlocks = 2.0;
// The latency readout after the output (re)started: the first half of this
// many blocks settles the fill (priming, the first trim, a device's first
// reports), the average of the second half is the first figure shown.
constexpr uint32_t kLatencySettleBlocks = 100;
constexpr uint32_t kLatencyIgnoredBlocks = kLatencySettleBlocks / 2;

}  // namespace

OutputFillControl::OutputFillControl(size_t block, uint32_t margin, std::shared_ptr<PathPacing> pacing,
                                     platform::VariableResampler resampler, const Clock& clock,
                                     std::shared_ptr<AtomicF32> latency_ms)
    : n_(block),
      margin_(margin),
      pacing_(std::move(pacing)),
      resampler_(std::move(resampler)),
      clock_(clock),
      latency_ms_(std::move(latency_ms)),
      loop_(block),
      reprimes_seen_(pacing_->reprimes.load()),
      resumes_seen_(pacing_->resumes.load()),
      held_(block, 0.0f),
      joined_(block, 0.0f),
      previous_(block, 0.0f),
      resampled_(platform::VariableResampler::output_room(block), 0.0f) {}

uint32_t OutputFillControl::target() const {
  const uint32_t request =
      std::max(pacing_->granted_request.load(std::memory_order_relaxed), static_cast<uint32_t>(request_));
  return static_cast<uint32_t>(n_) + request + pacing_->push_jitter() +
         pacing_->processing_allowance.load(std::memory_order_relaxed) + margin_;
}

void OutputFillControl::push(std::span<const float> block, RingProducer& ring, AudioPathCounters* counters,
                             std::chrono::nanoseconds processing) {
  const double took = std::min(std::chrono::duration<double>(processing).count() * kSampleRate,
                               kMostAllowanceBlocks * static_cast<double>(n_));
  allowance_ = std::max(took, allowance_ - kAllowanceSinkPerBlock);
  // A device that always asks for more than granted keeps the target
  // raised; one that did once lets it sink again like the allowance.
  request_ = std::max(static_cast<double>(pacing_->largest_request.exchange(0, std::memory_order_relaxed)),
                      request_ - kRequestSinkPerBlock);
  const int64_t now_ns = steady_ns(clock_);
  double late = 0.0;
  if (last_block_ns_ != 0) {
    const double since = static_cast<double>(now_ns - last_block_ns_) * 1e-9 * kSampleRate;
    late = since - static_cast<double>(pacing_->push_interval());
    if (late > kMostLatenessBlocks * static_cast<double>(n_)) late = 0.0;
  }
  last_block_ns_ = now_ns;
  allowance_ = std::max(std::min(late, kMostAllowanceBlocks * static_cast<double>(n_)), allowance_);
  pacing_->processing_allowance.store(static_cast<uint32_t>(allowance_), std::memory_order_relaxed);
  const uint32_t target_fill = target();
  pacing_->target_fill.store(target_fill, std::memory_order_relaxed);
  pacing_->block_frames.store(static_cast<uint32_t>(n_), std::memory_order_relaxed);
  const auto now = clock_.steady_now();
  const size_t pushed_fill =
      ring.capacity() - ring.free_len() + n_ + static_cast<size_t>(pacing_->pulled_ahead(now, kSampleRate));
  average_fill_ += kFillSmoothing * (static_cast<float>(pushed_fill) - average_fill_);
  pacing_->average_fill.store(average_fill_);
  // The path's fill (see PathPacing): what the trims and the drift loop go by.
  const size_t after_push = pushed_fill + pacing_->capture_queued.load(std::memory_order_relaxed) +
                            static_cast<size_t>(pacing_->captured_since(now, kSampleRate, pacing_->push_interval()));

  // The output (re)started from the prime fill: what came before says
  // nothing about now.
  const uint64_t resumes = pacing_->resumes.load(std::memory_order_relaxed);
  if (resumes != resumes_seen_) {
    resumes_seen_ = resumes;
    window_blocks_ = 0;
    loop_.hold(kDriftHoldBlocks);
    latency_blocks_ = 0;  // the latency settles afresh too
  }
  // Deliveries that fall off the pattern of the input's periods (a block
  // taken while the input callback was still writing) raise the target in
  // one step, by up to the gcd of period and block: the fill then lies off
  // the target by as much, which a fit across the step would take for
  // drift. The offset only rises, so this holds the loop a few times at
  // most. (A period that changes every cycle, as a resampled graph's does,
  // is noise the loop's smoothing takes, and holding on it would stop it
  // learning.)
  const uint32_t offset = pacing_->capture_offset.load(std::memory_order_relaxed);
  if (offset != capture_offset_seen_) {
    capture_offset_seen_ = offset;
    loop_.hold(kDriftHoldBlocks);
  }
  // Running dry is what a slower input clock ends in: steer from here on.
  const uint64_t reprimes = pacing_->reprimes.load(std::memory_order_relaxed);
  if (reprimes != reprimes_seen_) {
    reprimes_seen_ = reprimes;
    loop_.engage();
  }

  // Only once the output plays: before, the fill says nothing about delay.
  if (resumes_seen_ != 0) measure_latency(static_cast<double>(after_push));

  // A block that would not fit whole (nobody is taking from the ring) is not
  // cut short: it is held like the first block of a trim, and the next block
  // that fits is crossfaded from it.
  const bool fits = ring.free_len() >= (resampling_ ? platform::VariableResampler::output_room(n_) : n_);
  std::span<const float> source = block;
  if (dropping_ > 0) {
    // Every block that is not pushed counts as trimmed.
    if (--dropping_ > 0 || !fits) {
      dropping_ = std::max<size_t>(dropping_, 1);
      last_extra_ -= static_cast<double>(n_);
      if (counters) counters->output_trimmed.fetch_add(n_, std::memory_order_relaxed);
      return;
    }
    source = join_trimmed(block);
    if (counters) counters->output_trimmed.fetch_add(n_ - source.size(), std::memory_order_relaxed);
  } else {
    const size_t excess = after_push > target_fill ? after_push - target_fill : 0;
    window_min_ = window_blocks_ == 0 ? excess : std::min(window_min_, excess);
    size_t trim = 0;
    if (++window_blocks_ >= trim_window(window_min_)) {
      window_blocks_ = 0;
      if (window_min_ >= kTrimFloor) trim = window_min_;
    }
    // A full ring is far above the target: the join has all the room it
    // needs to line up.
    if (!fits) trim = std::max(trim, n_ + kJoinSearch);
    if (trim > 0) {
      // A backlog of a block or more was a stall, which says nothing of the
      // clocks. A smaller trim takes up drift the loop has not yet caught
      // up with: it goes on learning, as what a trim drops is counted as
      // less added (last_extra_), which keeps its fit of the fill whole.
      if (trim >= n_) loop_.hold(kDriftHoldBlocks);
      // Whole blocks are skipped, and the last part of a block goes in the
      // crossfade, which is kept long enough not to click.
      dropping_ = trim / n_;
      trim_rest_ = std::min(trim % n_, n_ - kShortestJoin);
      if (trim_rest_ < kJoinSearch && (dropping_ > 1 || (dropping_ == 1 && fits))) {
        // A join a few samples into a block has little room to line up:
        // one block less is skipped and the join goes late into the block
        // (a block that does not fit is still held).
        --dropping_;
        trim_rest_ = n_ - kShortestJoin;
      }
      std::copy(block.begin(), block.end(), held_.begin());
      if (dropping_ > 0) {
        last_extra_ -= static_cast<double>(n_);
        if (counters) counters->output_trimmed.fetch_add(n_, std::memory_order_relaxed);
        return;
      }
      source = join_trimmed(held_);
      if (counters) counters->output_trimmed.fetch_add(n_ - source.size(), std::memory_order_relaxed);
    }
  }

  // The drift loop steers towards the target less the allowance for slow or
  // late blocks, which rises and sinks with them: the fill's distance from a
  // target that moves is no clock drift (a fill below a target raised a
  // moment ago would look like a slower output clock). Only a re-prime
  // takes the fill up to a raised target, and the trims take it down as the
  // target sinks.
  const double steady_target = static_cast<double>(target_fill) - std::floor(allowance_);
  const double correction = loop_.update(static_cast<double>(after_push) - steady_target, last_extra_);
  last_extra_ = 0.0;
  if (!loop_.engaged()) {
    // The last block's worth pushed (a trim's join is shorter than a block).
    std::copy(previous_.begin() + static_cast<std::ptrdiff_t>(source.size()), previous_.end(), previous_.begin());
    std::copy(source.begin(), source.end(), previous_.end() - static_cast<std::ptrdiff_t>(source.size()));
    push_samples(source, ring, counters);
    return;
  }
  if (!resampling_) {
    resampling_ = true;
    // From here on the resampler carries the stream. Primed with the block
    // pushed last, it answers that block's samples (less the few it holds
    // back) and then this block's; the first of those were played already.
    resampler_.reset();
    const size_t primed = resampler_.process(previous_, resampled_, 1.0);
    skip_output_ = n_ - primed;
    last_peak_ = 0.0f;
    for (float sample : previous_) last_peak_ = std::max(last_peak_, std::fabs(sample));
    pacing_->resampler_delay.store(static_cast<uint32_t>(platform::VariableResampler::delay()));
  }
  size_t produced = resampler_.process(source, resampled_, 1.0 - correction);
  // Band-limited interpolation rings by a few per cent around a hard corner;
  // a voice clipped before this stage stays within its level after it.
  float peak = 0.0f;
  for (float sample : source) peak = std::max(peak, std::fabs(sample));
  const float bound = std::max(peak, last_peak_);
  last_peak_ = peak;
  for (size_t i = 0; i < produced; ++i) resampled_[i] = std::clamp(resampled_[i], -bound, bound);
  const size_t skipped = std::min(skip_output_, produced);
  skip_output_ -= skipped;
  push_samples(std::span<const float>(resampled_).subspan(skipped, produced - skipped), ring, counters);
}

size_t OutputFillControl::trim_window(size_t excess) const {
  return std::max<size_t>(kShortestTrimWindowBlocks, kTrimWindowBlocks / (1 + excess / n_));
}

std::span<const float> OutputFillControl::join_trimmed(std::span<const float> block) {
  // The stream goes on from the held block and is to go on `trim_rest_`
  // samples into `block`; the join ends where `block` ends, so that the next
  // block follows on as it is.
  // The held block joined to itself must still drop something.
  const size_t lowest_offset = block.data() == held_.data() ? kShortestJoin / 2 : 0;
  if (trim_rest_ > lowest_offset) {
    const size_t lowest = std::max(lowest_offset, trim_rest_ > kJoinSearch ? trim_rest_ - kJoinSearch : 0);
    trim_rest_ = best_join_offset(held_, block, lowest, trim_rest_, std::min(kJoinCompared, n_ - trim_rest_));
  }
  const size_t length = n_ - trim_rest_;
  crossfade(std::span<const float>(held_).first(length), block.subspan(trim_rest_),
            std::span<float>(joined_).first(length));
  return std::span<const float>(joined_).first(length);
}

void OutputFillControl::measure_latency(double path_fill) {
  const int64_t capture_us = pacing_->capture_latency_us.load(std::memory_order_relaxed);
  const int64_t playback_us = pacing_->playback_latency_us.load(std::memory_order_relaxed);
  if (capture_us < 0 || playback_us < 0) return;
  // The newest frame the input handed over plays once all the path holds
  // before it has.
  const double queued = path_fill + pacing_->resampler_delay.load();
  const float ms = static_cast<float>(static_cast<double>(capture_us) / 1000.0 + queued * 1000.0 / kSampleRate +
                                      static_cast<double>(playback_us) / 1000.0);
  // Until the output has played for a while since it (re)started, the
  // figure is not shown: a transient one (a fill not trimmed yet, a device's
  // first report) would read as the path's latency. The figure shown before
  // a re-prime stays until the new one has settled.
  ++latency_blocks_;
  if (latency_blocks_ <= kLatencyIgnoredBlocks) return;
  if (latency_blocks_ <= kLatencySettleBlocks) {
    latency_settling_ += (ms - latency_settling_) / static_cast<float>(latency_blocks_ - kLatencyIgnoredBlocks);
    if (latency_blocks_ < kLatencySettleBlocks) return;
    latency_average_ = latency_settling_;
    latency_settling_ = 0.0f;
  } else {
    latency_average_ += kFillSmoothing * (ms - latency_average_);
  }
  pacing_->latency_ms.store(latency_average_);
  if (latency_ms_) latency_ms_->store(latency_average_);
}

void OutputFillControl::push_samples(std::span<const float> samples, RingProducer& ring, AudioPathCounters* counters) {
  const size_t pushed = ring.push_slice(samples);
  pacing_->last_push_ns.store(steady_ns(clock_), std::memory_order_relaxed);
  pacing_->pushes.fetch_add(1, std::memory_order_release);
  last_extra_ += static_cast<double>(samples.size()) - static_cast<double>(n_);
  if (counters && pushed < samples.size()) {
    counters->processed_dropped.fetch_add(samples.size() - pushed, std::memory_order_relaxed);
  }
}

}  // namespace quorvane::engine
