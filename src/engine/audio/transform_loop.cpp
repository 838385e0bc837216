/*
 * Carries captured audio block by block through suppression, transform, gain, gate and mute. The
 * loop waits for a full block, fills the pipeline's input buffer, runs the stages and pushes the
 * output buffer, reusing the same buffers each time. Settings are read from shared atomics per
 * block, so a change takes effect without a restart.
 */
#include "engine/audio/transform_loop.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "engine/settings/engine_settings.hpp"

namespace quorvane::engine {
namespace {

constexpr float kGainEpsilon = 1.1920929e-7f;  // below this many dB the gain is left alone
constexpr float kVoiceProbabilityFloor = 0.5f;  // level 2 silences blocks below it

void zero(std::span<float> block) { std::fill(block.begin(), block.end(), 0.0f); }

}  // namespace

// Relies on the declaration order of the members: n_ is read from host_ after the move, the
// buffers are sized by n_, and auto_adjust_ uses live_ because the parameter is empty by then.
BlockPipeline::BlockPipeline(TransformHost host, std::unique_ptr<LocalDenoiser> denoiser,
                             std::shared_ptr<LiveAudioControl> live, std::shared_ptr<EngineHealth> health,
                             const Clock& clock)
    : host_(std::move(host)),
      denoiser_(std::move(denoiser)),
      live_(std::move(live)),
      health_(std::move(health)),
      clock_(clock),
      n_(host_.transform->block_size()),
      input_(n_, 0.0f),
      denoised_(n_, 0.0f),
      output_(n_, 0.0f),
      auto_adjust_(n_, clock_, engine_settings(), sidecar_stats(), live_.get()) {}

void BlockPipeline::run_block() {
  const EngineSettings& settings = engine_settings();

  // Local noise suppression. At level 0 the suppressor is not called, so its
  // state does not advance.
  std::span<const float> transform_input = input_;
  const uint8_t level = settings.noise_suppression_level.load(std::memory_order_relaxed);
  if (denoiser_ && level != 0) {
    const float probability = denoiser_->process(input_, denoised_);
    // At level 2 a probability of 0.4 silences the block and 0.5 keeps it. The transform still
    // runs on the silent block.
    if (level == 2 && probability < kVoiceProbabilityFloor) zero(denoised_);
    transform_input = denoised_;
  }

  // Only the transform itself is timed.
  const auto started = clock_.steady_now();
  host_.transform->process(transform_input, output_);
  timing_.push(std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.steady_now() - started));

  if (health_) health_->last_block_ms.store(clock_.wall_ms(), std::memory_order_relaxed);

  if (live_) {
    const float gain_db = live_->output_gain_db();
    if (std::fabs(gain_db) > kGainEpsilon) {
      // Decibels to an amplitude factor: -20 dB gives 0.1.
      const float gain = std::pow(10.0f, gain_db / 20.0f);
      for (float& sample : output_) sample *= gain;
    }
  }

  // After the gain, before the gate; never touches the samples.
  auto_adjust_.evaluate(timing_);

  const float gate_db = settings.output_gate_threshold_db.load(std::memory_order_relaxed);
  // A non-finite threshold turns the gate off. A very low one, such as -1000 dB, underflows to
  // amplitude 0 and skips the scan.
  if (std::isfinite(gate_db)) {
    const float amplitude = std::pow(10.0f, gate_db / 20.0f);
    if (amplitude > 0.0f) {
      float peak = 0.0f;
      for (float sample : output_) peak = std::fmax(peak, std::fabs(sample));
      // The whole block is kept or silenced by its peak: at -40 dB (0.01), a peak of 0.005 is
      // silenced.
      if (amplitude > peak) zero(output_);
    }
  }
  // Muting comes last, so the transform keeps processing while nothing is heard.
  if (settings.muted.load(std::memory_order_relaxed)) zero(output_);
  if (settings.ptt_mode_enabled.load(std::memory_order_relaxed) &&
      !settings.ptt_key_held.load(std::memory_order_relaxed)) {
    zero(output_);
  }
}

void run_transform_loop(TransformLoopInputs in) {
  BlockPipeline pipeline(std::move(in.host), std::move(in.denoiser), std::move(in.live), std::move(in.health));
  const size_t n = pipeline.block_size();
  // A signal made here is shared with nobody, so the loop then wakes by the kIdleWait timeout.
  if (!in.wake) in.wake = std::make_shared<BlockSignal>();
  if (in.realtime_host) (void)in.realtime_host->join_pro_audio_class();
  std::optional<CaptureIntake> intake;
  if (in.pacing) intake.emplace(n, in.pacing);
  while (!in.stop->load(std::memory_order_acquire)) {
    // Looked at before the ring, so a failure is reported even when no more input arrives.
    if (auto failure = pipeline.transform().failure()) {
      in.faults.report(fmt::format("transform failed: {}", *failure));
      return;
    }
    if (in.capture.len() < n) {
      in.wake->wait_for(kIdleWait);
      continue;
    }
    if (intake) {
      intake->take(in.capture, pipeline.input_block(), in.counters.get());
    } else {
      in.capture.pop_slice(pipeline.input_block());
    }
    // Timed on the pacing's clock, which the fill target is kept on.
    const auto began = in.fill ? in.fill->clock().steady_now() : std::chrono::steady_clock::time_point{};
    pipeline.run_block();
    if (in.fill) {
      in.fill->push(pipeline.output_block(), in.processed, in.counters.get(), in.fill->clock().steady_now() - began);
    } else {
      const size_t pushed = in.processed.push_slice(pipeline.output_block());
      // Samples that don't fit are counted and not retried: 300 of 480 pushed adds 180.
      if (pushed < n && in.counters) in.counters->processed_dropped.fetch_add(n - pushed, std::memory_order_relaxed);
    }
    if (in.counters) in.counters->blocks_processed.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace quorvane::engine
