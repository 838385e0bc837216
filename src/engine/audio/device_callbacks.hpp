#pragma once
// The device stream callbacks of the running engine: the input callback feeds
// the capture ring, the output callback plays the processed ring on every
// channel and tees it into the Listen In monitor ring, the monitor callback
// plays the monitor ring.
//
// Real-time safety: input_callback, output_callback and monitor_callback are
// safe on device callback threads (no allocation, no blocking lock, no
// waiting). join_pro_audio_class runs in them: its lines are records posted
// for a control thread to write (diag::post_realtime); a host's failure text
// is the host's own allocation, on that thread's first callback only. The
// error callbacks are not real-time code: the audio layer calls them outside
// the data path.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/atomic_f32.hpp"
#include "common/clock.hpp"
#include "common/poison_mutex.hpp"
#include "engine/audio/audio_path_counters.hpp"
#include "engine/audio/audio_request.hpp"
#include "engine/audio/block_signal.hpp"
#include "engine/audio/path_pacing.hpp"
#include "engine/audio/ring.hpp"
#include "platform/audio/audio_host.hpp"

namespace quorvane::engine {

// The monitor tee: the producer end of the current monitor ring, if Listen In
// is on. The output callback takes it with a try-lock only.
using MonitorTee = PoisonMutex<std::optional<RingProducer>>;

struct InputCallbackState {
  std::shared_ptr<platform::AudioHost> host;  // for the Pro Audio join
  std::shared_ptr<AtomicF32> level;
  RingProducer capture;
  uint16_t channels = 1;
  std::shared_ptr<AudioPathCounters> counters;  // may be null
  // Notified once the capture ring holds at least `wake_at` samples.
  std::shared_ptr<BlockSignal> wake;  // may be null
  size_t wake_at = 1;
  // Told the device's latency and when each buffer came, for the readout.
  std::shared_ptr<PathPacing> pacing;  // may be null
  const Clock* clock = &system_clock();
};

struct OutputCallbackState {
  std::shared_ptr<platform::AudioHost> host;
  std::shared_ptr<MonitorTee> tee;
  RingConsumer processed;
  std::shared_ptr<AtomicF32> level;
  uint16_t channels = 1;
  std::shared_ptr<AudioPathCounters> counters;  // may be null
  // With pacing, the callback waits (playing silence) until the ring holds
  // the prime fill, at the start and again after the ring ran dry, and
  // fades out into an underrun and back in after it.
  std::shared_ptr<PathPacing> pacing;  // may be null
  const Clock* clock = &system_clock();  // stamps each callback for the pacing
  bool priming = true;
  size_t fade_in = 0;  // samples of the fade-in still to play
};

struct MonitorCallbackState {
  std::shared_ptr<platform::AudioHost> host;
  RingConsumer monitor;
  uint16_t channels = 1;
};

// Meters the first channel, applies the input gate and pushes the first
// channel into the capture ring (a full ring drops the sample); wakes the
// transform thread once a block is waiting. With pacing, notes the period
// the server says it runs at.
void input_callback(InputCallbackState& state, std::span<const float> samples,
                    const platform::StreamTiming& timing = {});
// Fills every channel of each frame from the processed ring (0.0 when empty),
// tees each value into the monitor ring when the tee is free and holds a
// producer, zeroes an incomplete last frame, meters the first channel. With
// pacing: notes the period the server says it runs at; plays silence until
// the ring holds the prime fill (and at least this buffer; at most all the
// ring holds), then drops what queued beyond it and plays; when the ring
// cannot cover a buffer, plays what there is fading out over its last
// millisecond, counts a re-prime and waits for the target again, fading
// back in.
void output_callback(OutputCallbackState& state, std::span<float> samples, const platform::StreamTiming& timing = {});
// Fills every channel of each frame from the monitor ring (0.0 when empty).
void monitor_callback(MonitorCallbackState& state, std::span<float> samples);

// The input gate's linear threshold: 0 when `db` is not finite (off), else
// 10^(db/20) in 32-bit float.
float gate_threshold_from_db(float db);

// Which of the two lines of the real-time class join have been logged.
struct ProAudioLog {
  std::atomic<bool> success_logged{false};
  std::atomic<bool> failure_logged{false};
};
// The process's record: each line is logged once per process.
ProAudioLog& process_pro_audio_log();

// Joins the calling thread to the host's real-time class once per thread;
// logs the first success and the first failure recorded in `log` (as records,
// written once a control thread drains them).
void join_pro_audio_class(platform::AudioHost& host, ProAudioLog& log = process_pro_audio_log());

// Error callbacks. Input/output: log "[quorvane] input stream error: {}" (or
// output) and report it as the run's fault. Listen In: log only.
void report_stream_error(const FaultReporter& faults, platform::Direction direction, const std::string& error_text);
void log_monitor_stream_error(const std::string& error_text);

}  // namespace quorvane::engine
