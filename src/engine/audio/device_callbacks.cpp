/*
 * The three callbacks carry one channel between interleaved device buffers and single-channel
 * rings. The input side gates and queues samples and wakes the transform thread; the output side
 * plays the processed ring and copies what it plays to the monitor ring, which the monitor
 * callback drains. Between output calls, priming and fade_in remember whether playback is waiting
 * for the ring to fill and how much of a fade-in is left. Each callback first joins its thread to
 * the real-time class.
 */
#include "engine/audio/device_callbacks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "engine/settings/engine_settings.hpp"

namespace quorvane::engine {
namespace {

thread_local bool t_joined_pro_audio = false;

size_t frame_count(size_t samples, uint16_t channels) { return channels == 0 ? 0 : samples / channels; }

constexpr size_t kUnderrunFade = 48;  // 1 ms into and out of an underrun
constexpr double kRate = 48000.0;

// The two lines of the join, as records the callback posts and a control
// thread writes.
struct ProAudioJoined {};
std::string joined_line(const ProAudioJoined&) {
  return "[quorvane] mmcss: device callbacks joined the \"Pro Audio\" task class";
}

struct ProAudioRefused {
  std::array<char, 48> call{};
  std::array<char, 176> error_text{};
};
std::string refused_line(const ProAudioRefused& r) {
  return fmt::format("[quorvane] mmcss: {} failed ({}); the callback runs at default priority", r.call.data(),
                     r.error_text.data());
}

// Copies what fits, always leaving a terminating NUL.
template <size_t N>
void copy_text(std::array<char, N>& to, std::string_view from) {
  const size_t n = std::min(from.size(), N - 1);
  std::copy_n(from.data(), n, to.data());
  to[n] = '\0';
}

}  // namespace

// -40 dB gives 10^-2 = 0.01. A result of 0 keeps the gate open, because input_callback() compares
// with >= and a peak is never negative.
float gate_threshold_from_db(float db) {
  if (!std::isfinite(db)) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

ProAudioLog& process_pro_audio_log() {
  static ProAudioLog log;
  return log;
}

void join_pro_audio_class(platform::AudioHost& host, ProAudioLog& log) {
  if (t_joined_pro_audio) return;
  t_joined_pro_audio = true;  // before trying: a failure is not retried on this thread
  auto joined = host.join_pro_audio_class();
  if (joined) {
    // The exchange lets just one thread post the line when several join at once; success and
    // failure have separate flags.
    if (!log.success_logged.exchange(true)) diag::post_realtime<&joined_line>(ProAudioJoined{});
  } else if (!log.failure_logged.exchange(true)) {
    ProAudioRefused refused;
    copy_text(refused.call, joined.error().call);
    copy_text(refused.error_text, joined.error().error_text);
    diag::post_realtime<&refused_line>(refused);
  }
}

void input_callback(InputCallbackState& state, std::span<const float> samples, const platform::StreamTiming& timing) {
  join_pro_audio_class(*state.host);
  if (state.pacing) {
    state.pacing->capture_latency_us.store(timing.latency.count(), std::memory_order_relaxed);
    state.pacing->last_capture_ns.store(steady_ns(*state.clock), std::memory_order_relaxed);
    if (timing.period_frames != 0) state.pacing->capture_period.store(timing.period_frames, std::memory_order_relaxed);
  }
  const size_t channels = state.channels == 0 ? 1 : state.channels;
  const size_t frames = frame_count(samples.size(), static_cast<uint16_t>(channels));

  // fmax ignores NaN, so a NaN sample never reaches the meter.
  float peak = 0.0f;
  for (size_t f = 0; f < frames; ++f) peak = std::fmax(peak, std::fabs(samples[f * channels]));
  state.level->store(std::fmin(peak, 1.0f));

  const float threshold = gate_threshold_from_db(engine_settings().input_gate_threshold_db.load());
  // One decision covers the whole buffer. A closed gate still queues zeros, so the ring fills at
  // the same pace and the transform thread goes on getting blocks.
  const bool open = peak >= threshold;
  uint64_t dropped = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (!state.capture.push(open ? samples[f * channels] : 0.0f)) ++dropped;
  }
  if (dropped != 0 && state.counters) state.counters->capture_dropped.fetch_add(dropped, std::memory_order_relaxed);
  // Capacity less free space is what is queued, seen from the producer's end. It is tested after
  // the pushes so that the samples are there before the wake.
  if (state.wake && state.capture.capacity() - state.capture.free_len() >= state.wake_at) state.wake->notify();
}

void output_callback(OutputCallbackState& state, std::span<float> samples, const platform::StreamTiming& timing) {
  join_pro_audio_class(*state.host);
  const size_t channels = state.channels == 0 ? 1 : state.channels;
  const size_t frames = frame_count(samples.size(), static_cast<uint16_t>(channels));

  // If the lock is held elsewhere, the monitor misses this buffer while playback goes on. The
  // guard must outlive the sample loop, since monitor points into what it protects.
  std::optional<MonitorTee::Guard> tee = state.tee ? state.tee->try_lock() : std::nullopt;
  std::optional<RingProducer>* producer = tee ? &**tee : nullptr;
  RingProducer* monitor = producer != nullptr && producer->has_value() ? &**producer : nullptr;

  // How many frames the ring plays this time, and how many of them fade out.
  size_t playable = frames;
  size_t fade_out = 0;
  if (state.pacing) {
    PathPacing& pacing = *state.pacing;
    const auto now = state.clock->steady_now();
    pacing.observe_request(pacing.ahead_of_device(now, static_cast<uint32_t>(frames), kRate));
    pacing.note_pull(now, static_cast<uint32_t>(frames));
    pacing.playback_latency_us.store(timing.latency.count(), std::memory_order_relaxed);
    if (timing.period_frames != 0) pacing.granted_request.store(timing.period_frames, std::memory_order_relaxed);
    const size_t queued = state.processed.len();
    if (state.priming) {
      // Starts once the prime fill is there, from the newest of what
      // queued up meanwhile: whatever came on top is old by now. Never
      // more than the ring holds, or it would wait for ever.
      const size_t prime =
          std::min(std::max(pacing.prime_fill(state.clock->steady_now(), kRate), frames), state.processed.capacity());
      // With 1000 queued and a prime of 600, the oldest 400 are discarded and 600 stay to play.
      if (queued >= prime) {
        const size_t stale = state.processed.discard(queued - prime);
        if (stale != 0 && state.counters) state.counters->output_trimmed.fetch_add(stale, std::memory_order_relaxed);
        state.priming = false;
        pacing.resumes.fetch_add(1, std::memory_order_relaxed);
      } else {
        playable = 0;
      }
    } else if (queued < frames) {
      // With 100 queued for 480 frames, 100 play, the last 48 of them fading, and 380 are silent.
      // priming then holds back the next buffers until the ring has refilled.
      playable = queued;
      fade_out = std::min(queued, kUnderrunFade);
      state.priming = true;
      state.fade_in = kUnderrunFade;
      pacing.reprimes.fetch_add(1, std::memory_order_relaxed);
      if (state.counters) state.counters->output_reprimes.fetch_add(1, std::memory_order_relaxed);
    }
  }

  float peak = 0.0f;
  uint64_t underrun = 0;
  for (size_t f = 0; f < frames; ++f) {
    float value = 0.0f;
    // While priming waits, playable is 0 and the test stops before pop(), so the ring can fill;
    // those silent frames count as underrun too.
    if (f >= playable || !state.processed.pop(value)) {
      value = 0.0f;
      ++underrun;
    } else if (f + fade_out >= playable) {
      // With playable 100 and fade_out 48, the gain falls from 48/49 at frame 52 to 1/49 at frame
      // 99.
      value *= static_cast<float>(playable - f) / static_cast<float>(fade_out + 1);
    } else if (state.fade_in > 0 && !state.priming) {
      // Rises from 1/49 to 48/49 over 48 samples, across buffers if need be. The priming test
      // keeps the buffer that runs dry from using up the fade-in meant for the restart.
      value *= static_cast<float>(kUnderrunFade + 1 - state.fade_in) / static_cast<float>(kUnderrunFade + 1);
      --state.fade_in;
    }
    float* frame = samples.data() + f * channels;
    for (size_t c = 0; c < channels; ++c) frame[c] = value;
    // The monitor gets the value after fading, silence included; a full monitor ring loses it
    // without affecting playback.
    if (monitor) (void)monitor->push(value);
    peak = std::fmax(peak, std::fabs(value));
  }
  tee.reset();
  // An incomplete last frame is never left holding stale data.
  for (size_t i = frames * channels; i < samples.size(); ++i) samples[i] = 0.0f;

  state.level->store(std::fmin(peak, 1.0f));
  if (underrun != 0 && state.counters) state.counters->output_underrun.fetch_add(underrun, std::memory_order_relaxed);
}

void monitor_callback(MonitorCallbackState& state, std::span<float> samples) {
  join_pro_audio_class(*state.host);
  const size_t channels = state.channels == 0 ? 1 : state.channels;
  const size_t frames = frame_count(samples.size(), static_cast<uint16_t>(channels));
  for (size_t f = 0; f < frames; ++f) {
    float value = 0.0f;
    // An empty ring plays silence and, unlike in output_callback(), is not counted.
    if (!state.monitor.pop(value)) value = 0.0f;
    float* frame = samples.data() + f * channels;
    for (size_t c = 0; c < channels; ++c) frame[c] = value;
  }
  for (size_t i = frames * channels; i < samples.size(); ++i) samples[i] = 0.0f;
}

void report_stream_error(const FaultReporter& faults, platform::Direction direction, const std::string& error_text) {
  std::string text =
      fmt::format("{} stream error: {}", direction == platform::Direction::Input ? "input" : "output", error_text);
  // Logged before the report, which takes the string by move.
  diag::linef("[quorvane] {}", text);
  faults.report(std::move(text));
}

void log_monitor_stream_error(const std::string& error_text) {
  diag::linef("[quorvane] monitor stream error: {}", error_text);
}

}  // namespace quorvane::engine
