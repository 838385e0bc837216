#pragma once
// Capture and playback streams on one PulseAudio device: 32-bit float at the
// requested rate, 2.5 ms fragments, pinned to their device
// (PA_STREAM_DONT_MOVE), so a device that vanishes fails the stream and
// reaches the error callback instead of moving the stream elsewhere.
//
// Each stream has its own connection and main-loop thread; the data and
// error callbacks run on that thread. The data callbacks are real-time code:
// on_read/on_write only peek, call the user's callback and hand the buffer
// back, without allocating. Construction, play() and destruction are control
// calls; destruction returns only when no callback can run any more.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <pulse/pulseaudio.h>

#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pulse_loop.hpp"

namespace quorvane::platform::pulse {

// What the server granted to the streams built last, and what went wrong
// since. Written on the control threads (granted sizes) and the streams'
// loop threads (counters); read by anyone.
struct PulseStreamStats {
  std::atomic<uint32_t> capture_fragment_frames{0};  // fragsize
  std::atomic<uint32_t> playback_target_frames{0};   // tlength
  std::atomic<uint32_t> playback_request_frames{0};  // minreq
  std::atomic<uint32_t> playback_prebuffer_frames{0};
  std::atomic<uint64_t> playback_underruns{0};
  std::atomic<uint64_t> capture_holes{0};  // fragments the server marked as lost
  // The latencies the server reported to the callbacks (StreamTiming), summed
  // with their count, so that a run's average can be read at its end.
  std::atomic<int64_t> capture_latency_us_sum{0};
  std::atomic<uint64_t> capture_latency_reports{0};
  std::atomic<int64_t> playback_latency_us_sum{0};
  std::atomic<uint64_t> playback_latency_reports{0};

  void note_latency(bool playback, std::chrono::microseconds latency) {
    if (latency.count() < 0) return;
    (playback ? playback_latency_us_sum : capture_latency_us_sum).fetch_add(latency.count(), std::memory_order_relaxed);
    (playback ? playback_latency_reports : capture_latency_reports).fetch_add(1, std::memory_order_relaxed);
  }
};

// A grown playback buffer gives one fragment back after kPlaybackSettle
// without an underrun, down to kPlaybackTargetMicros, so that one busy moment
// does not keep the voice late for the rest of the call. An underrun within
// one settle time of giving a fragment back doubles the settle time, up to
// kLongestPlaybackSettle: a machine that needs the longer buffer keeps it.
inline constexpr std::chrono::milliseconds kPlaybackSettle{10'000};
inline constexpr std::chrono::milliseconds kLongestPlaybackSettle{320'000};

// What every stream of the host shares.
struct PulseConnectionConfig {
  std::optional<std::string> server;  // nullopt: the client configuration
  std::chrono::milliseconds timeout{3000};
  std::chrono::milliseconds playback_settle = kPlaybackSettle;
  bool native_pipewire_streams = true;
  std::shared_ptr<PulseStreamStats> stats = std::make_shared<PulseStreamStats>();
};

struct StreamTarget {
  std::string device_name;            // the sink's or source's name
  pa_channel_map device_map{};        // used when the stream has the device's channel count
  uint8_t device_channels = 0;
};

// What the streams ask the server for: capture fragments and playback
// requests of 2.5 ms, and a playback buffer of 7.5 ms (PulseAudio keeps about
// 6.3 ms of it, taking the sink's latency off). Measured mic to cable on
// PulseAudio (bench/round_trip.sh), against 5 ms requests in a 10 ms buffer:
// 28-29 ms instead of 36-38, with fewer underruns under load, not more. The
// fragments divide the engine's 10 ms block, so a block is complete the
// moment a fragment arrives; a shorter buffer fails first under load
// (5 ms: underruns at a load of about 7 on 6 cores).
//
// PipeWire's pulse server grants nothing below 256 frames at 48 kHz unless
// the client asks for less (kPipeWireSmallestRequest): 128-frame requests
// and fragments there, and a graph quantum of 256 (the server's default
// smallest one for pulse clients, which we leave alone). Measured: 41 ms
// instead of 53. A quantum of 128 gave 36 ms, but with gaps every few
// seconds under load: the requests are served by the pulse server's main
// thread, which does not run real-time.
//
// A machine that cannot keep the short buffer (the server plays past what we
// wrote, as our answer to its request came too late) gets a longer one: one
// fragment more at each such underrun, up to kLongestPlaybackMicros, so that
// a busy machine settles on a steady longer delay instead of gap after gap;
// it gives the fragments back one by one once the machine keeps up again
// (kPlaybackSettle above). An underrun after a stall (PlaybackStallWatch
// below) grows nothing and doubles no settle time: no buffer of ours bridges
// a process stopped for a third of a second, and the machine may keep up
// well otherwise.
inline constexpr uint32_t kFragmentMicros = 2500;
inline constexpr uint32_t kPlaybackTargetMicros = 7500;
inline constexpr uint32_t kLongestPlaybackMicros = 20000;
inline constexpr const char* kPipeWireSmallestRequest = "128/48000";

// Four times the longest buffer: an answer that is merely late (a slow
// callback, a busy core) stays well below it, while a gap this long between
// the server's requests means the process (or the server) stood still
// (stopped, in a debugger, swapped out), which no longer buffer would have
// bridged.
inline constexpr uint32_t kStallMicros = 4 * kLongestPlaybackMicros;
// Once the process runs again, libpulse hands over the delayed request and
// the underflow notice in either order, back to back on a calm machine:
// underruns up to this long after the first request past a stall are still
// the stall's.
inline constexpr uint32_t kStallGraceMicros = 100'000;

// Tells the underruns that follow a stall from those a longer buffer would
// have prevented, from the times of the playback stream's write requests.
// Real-time code: clock values in, no allocation; its owner's lock guards it.
class PlaybackStallWatch {
 public:
  // At each write request; `now` from pa_rtclock_now().
  void note_request(pa_usec_t now) {
    if (last_request_ != 0 && now > last_request_ + kStallMicros) stalled_until_ = now;
    last_request_ = now;
  }
  // Whether an underrun noticed at `now` is a stall's: its request came
  // after the stall already, or it is still overdue.
  bool underrun_follows_stall(pa_usec_t now) const {
    return (stalled_until_ != 0 && now <= stalled_until_ + kStallGraceMicros) ||
           (last_request_ != 0 && now > last_request_ + kStallMicros);
  }
  // The stream starts playing: the time it spent corked is no stall.
  void restart() { last_request_ = stalled_until_ = 0; }

 private:
  pa_usec_t last_request_ = 0;   // 0: none since the stream started
  pa_usec_t stalled_until_ = 0;  // the first request after the last stall; 0: none
};

class PulseStream final : public AudioStream {
 public:
  static std::expected<std::unique_ptr<AudioStream>, HostError> open_capture(const PulseConnectionConfig& config,
                                                                             const StreamTarget& target,
                                                                             const StreamSettings& settings,
                                                                             InputCallback on_data,
                                                                             StreamErrorCallback on_error);
  static std::expected<std::unique_ptr<AudioStream>, HostError> open_playback(const PulseConnectionConfig& config,
                                                                              const StreamTarget& target,
                                                                              const StreamSettings& settings,
                                                                              OutputCallback on_data,
                                                                              StreamErrorCallback on_error);
  ~PulseStream() override;

  std::expected<void, HostError> play() override;
  // What the server granted, as of its latest answer: the fragment it
  // delivers (capture), or the request it makes and the length it keeps
  // (playback).
  StreamBuffering buffering() const override {
    return {period_frames_.load(std::memory_order_relaxed), buffer_frames_.load(std::memory_order_relaxed)};
  }

 private:
  PulseStream() = default;
  std::expected<void, HostError> connect(const PulseConnectionConfig& config, const StreamTarget& target,
                                         const StreamSettings& settings, bool playback);

  static void on_state(pa_stream* stream, void* userdata);
  static void on_read(pa_stream* stream, size_t bytes, void* userdata);
  static void on_write(pa_stream* stream, size_t bytes, void* userdata);
  static void on_underflow(pa_stream* stream, void* userdata);
  static void on_buffer_attr(pa_stream* stream, void* userdata);
  static void on_settled(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* userdata);
  void grow_playback_buffer();
  void ask_playback_buffer(uint32_t tlength);
  void note_granted(bool by_server);
  static std::chrono::microseconds server_latency(pa_stream* stream);
  std::chrono::microseconds duration_of(size_t bytes) const;
  void write_silence(size_t bytes);

  std::unique_ptr<PulseLoop> loop_;
  pa_stream* stream_ = nullptr;
  bool playback_ = false;
  size_t frame_bytes_ = 4;
  uint32_t rate_ = 48000;
  size_t fragment_bytes_ = 0;
  InputCallback on_input_;
  OutputCallback on_output_;
  StreamErrorCallback on_error_;
  std::shared_ptr<PulseStreamStats> stats_;
  // Written under the loop's lock, read by anyone.
  std::atomic<uint32_t> period_frames_{0};
  std::atomic<uint32_t> buffer_frames_{0};
  // Written and read under the loop's lock only (or once the loop is gone).
  bool ready_ = false;
  bool playing_ = false;  // play() went through: the callbacks get the buffers
  bool error_reported_ = false;
  uint32_t asked_tlength_ = 0;    // bytes: the playback buffer asked for last
  uint32_t shortest_tlength_ = 0;  // bytes: the one asked for at the start
  uint32_t longest_tlength_ = 0;   // bytes: the longest asked for since
  pa_time_event* settle_timer_ = nullptr;  // armed while the buffer is longer than at the start
  pa_usec_t settle_usec_ = 0;
  pa_usec_t last_shrink_usec_ = 0;  // 0: none yet
  uint64_t underruns_ = 0;          // this stream's, for the line at its end
  uint64_t stall_underruns_ = 0;    // of those, the ones after a stall
  PlaybackStallWatch stall_watch_;
};

}  // namespace quorvane::platform::pulse
