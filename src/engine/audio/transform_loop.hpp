#pragma once
// The transform thread `quorvane-transform`: takes 480-sample blocks from the
// capture ring, runs the local noise suppressor, the transform, output gain,
// the output gate, mute and push-to-talk, and pushes the result into the
// processed ring.
//
// Real-time safety: BlockPipeline::run_block and everything run_transform_loop
// does per block are safe on the transform thread (no allocation, no I/O, no
// lock; the live output gain is an atomic read, and lines are posted as
// records). Construction allocates and is control code.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "common/clock.hpp"
#include "engine/audio/audio_path_counters.hpp"
#include "engine/audio/audio_request.hpp"
#include "engine/audio/block_signal.hpp"
#include "engine/audio/capture_intake.hpp"
#include "engine/audio/chunk_auto_adjust.hpp"
#include "engine/audio/engine_health.hpp"
#include "engine/audio/fill_control.hpp"
#include "engine/audio/live_control.hpp"
#include "engine/audio/local_denoiser.hpp"
#include "engine/audio/ring.hpp"
#include "engine/audio/timing_history.hpp"
#include "engine/audio/transform.hpp"
#include "platform/audio/audio_host.hpp"

namespace quorvane::engine {

// The per-block stages of the transform thread, apart from the rings, so that
// each stage can be driven block by block.
class BlockPipeline {
 public:
  BlockPipeline(TransformHost host, std::unique_ptr<LocalDenoiser> denoiser, std::shared_ptr<LiveAudioControl> live,
                std::shared_ptr<EngineHealth> health, const Clock& clock = system_clock());

  size_t block_size() const { return n_; }
  // Fill this with the next captured block, then call run_block.
  std::span<float> input_block() { return input_; }
  // Noise suppression, transform (timed), health stamp, output gain, the
  // chunk-size auto-adjust, output gate, mute, push-to-talk. The result is output_block().
  void run_block();
  std::span<const float> output_block() const { return output_; }

  Transform& transform() { return *host_.transform; }
  const TransformKind& kind() const { return host_.kind; }
  const TimingHistory& timing() const { return timing_; }

 private:
  TransformHost host_;
  std::unique_ptr<LocalDenoiser> denoiser_;
  std::shared_ptr<LiveAudioControl> live_;
  std::shared_ptr<EngineHealth> health_;
  const Clock& clock_;
  size_t n_;
  std::vector<float> input_;
  std::vector<float> denoised_;
  std::vector<float> output_;
  TimingHistory timing_;
  ChunkAutoAdjust auto_adjust_;
};

// Everything the transform thread owns while it runs.
struct TransformLoopInputs {
  RingConsumer capture;
  RingProducer processed;
  TransformHost host;
  std::shared_ptr<std::atomic<bool>> stop;
  FaultReporter faults;
  std::shared_ptr<LiveAudioControl> live;        // may be null
  std::unique_ptr<LocalDenoiser> denoiser;       // null: no local suppressor
  std::shared_ptr<EngineHealth> health;          // may be null
  std::shared_ptr<AudioPathCounters> counters;   // may be null
  // Notified by the input callback when a block is waiting, and by teardown.
  std::shared_ptr<BlockSignal> wake;              // null: the thread makes its own
  // The pacing of the rings: with it, blocks are taken through a
  // CaptureIntake and pushed through `fill`; without it, as they are.
  std::shared_ptr<PathPacing> pacing;           // may be null
  std::unique_ptr<OutputFillControl> fill;        // null unless `pacing` is set
  // The thread joins this host's real-time class as it starts, like the
  // device callbacks, so that a loaded machine does not make it late (a
  // refusal is left to the callbacks to report).
  std::shared_ptr<platform::AudioHost> realtime_host;  // null: it keeps its priority
};

// Longest sleep between two looks at the stop flag and the transform's
// failure while no block is waiting; input and teardown wake it sooner.
inline constexpr std::chrono::milliseconds kIdleWait{10};

// Runs until the stop flag is seen or the transform reports a failure (then
// sends the one Fault "transform failed: {}" and ends). Sleeps on `wake`
// while the capture ring holds less than a block.
void run_transform_loop(TransformLoopInputs inputs);

}  // namespace quorvane::engine
