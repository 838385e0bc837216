#pragma once
// Capture and playback streams on one PulseAudio device: 32-bit float at the
// requested rate, about 5 ms fragments, pinned to their device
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
};

// What every stream of the host shares.
struct PulseConnectionConfig {
  std::optional<std::string> server;  // nullopt: the client configuration
  std::chrono::milliseconds timeout{3000};
  std::shared_ptr<PulseStreamStats> stats = std::make_shared<PulseStreamStats>();
};

struct StreamTarget {
  std::string device_name;            // the sink's or source's name
  pa_channel_map device_map{};        // used when the stream has the device's channel count
  uint8_t device_channels = 0;
};

// What the streams ask the server for: capture fragments and playback
// requests of 5 ms, and a playback buffer of 10 ms. Measured against 10 and
// 20 ms on PulseAudio and PipeWire's server, mic to cable: 5 ms fragments
// divide the engine's 10 ms block, so blocks are complete the moment a
// fragment arrives, and the smaller buffer takes about 10 ms off the delay
// without underruns of its own. PipeWire's server grants at least 256 frames
// (its smallest quantum) and a buffer of three of them whatever is asked.
inline constexpr uint32_t kFragmentMillis = 5;
inline constexpr uint32_t kPlaybackTargetMillis = 10;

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
  // What the server granted: the fragment it delivers (capture), or the
  // request it makes and the length it keeps (playback).
  StreamBuffering buffering() const override { return buffering_; }

 private:
  PulseStream() = default;
  std::expected<void, HostError> connect(const PulseConnectionConfig& config, const StreamTarget& target,
                                         const StreamSettings& settings, bool playback);

  static void on_state(pa_stream* stream, void* userdata);
  static void on_read(pa_stream* stream, size_t bytes, void* userdata);
  static void on_write(pa_stream* stream, size_t bytes, void* userdata);
  static void on_underflow(pa_stream* stream, void* userdata);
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
  StreamBuffering buffering_;
  // Written and read under the loop's lock only.
  bool ready_ = false;
  bool error_reported_ = false;
};

}  // namespace quorvane::platform::pulse
