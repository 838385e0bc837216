#include "platform/pulse/pulse_stream.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>
#include <pulse/rtclock.h>

#include "common/diag.hpp"

namespace quorvane::platform::pulse {
namespace {

uint32_t bytes_of_micros(uint32_t micros, uint32_t rate, size_t frame_bytes) {
  return static_cast<uint32_t>(static_cast<uint64_t>(rate) * micros / 1'000'000 * frame_bytes);
}

// PipeWire's pulse server grants no request or fragment below its own
// minimums (256 frames at 48 kHz unless configured otherwise), but takes
// lower ones from the client's properties. The graph's quantum stays the
// server's to choose: a stream's latency is clamped to pulse.min.quantum.
const ClientProperties& pipewire_minimums() {
  static const ClientProperties properties{{"pulse.min.req", kPipeWireSmallestRequest},
                                           {"pulse.min.frag", kPipeWireSmallestRequest}};
  return properties;
}

uint32_t frames_of(uint32_t bytes, size_t frame_bytes) {
  return bytes == static_cast<uint32_t>(-1) ? 0 : static_cast<uint32_t>(bytes / frame_bytes);
}

}  // namespace

std::expected<std::unique_ptr<AudioStream>, HostError> PulseStream::open_capture(const PulseConnectionConfig& config,
                                                                                 const StreamTarget& target,
                                                                                 const StreamSettings& settings,
                                                                                 InputCallback on_data,
                                                                                 StreamErrorCallback on_error) {
  std::unique_ptr<PulseStream> stream(new PulseStream());
  stream->on_input_ = std::move(on_data);
  stream->on_error_ = std::move(on_error);
  if (auto connected = stream->connect(config, target, settings, false); !connected) {
    return std::unexpected(connected.error());
  }
  return stream;
}

std::expected<std::unique_ptr<AudioStream>, HostError> PulseStream::open_playback(const PulseConnectionConfig& config,
                                                                                  const StreamTarget& target,
                                                                                  const StreamSettings& settings,
                                                                                  OutputCallback on_data,
                                                                                  StreamErrorCallback on_error) {
  std::unique_ptr<PulseStream> stream(new PulseStream());
  stream->on_output_ = std::move(on_data);
  stream->on_error_ = std::move(on_error);
  if (auto connected = stream->connect(config, target, settings, true); !connected) {
    return std::unexpected(connected.error());
  }
  return stream;
}

std::expected<void, HostError> PulseStream::connect(const PulseConnectionConfig& config, const StreamTarget& target,
                                                    const StreamSettings& settings, bool playback) {
  playback_ = playback;
  stats_ = config.stats;
  settle_usec_ = static_cast<pa_usec_t>(std::chrono::microseconds(config.playback_settle).count());
  if (settings.channels == 0 || settings.channels > PA_CHANNELS_MAX) {
    return std::unexpected(HostError{fmt::format("unsupported channel count {}", settings.channels)});
  }
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, settings.sample_rate, static_cast<uint8_t>(settings.channels)};
  if (!pa_sample_spec_valid(&spec)) {
    return std::unexpected(HostError{
        fmt::format("unsupported stream spec: {} channels at {} Hz", settings.channels, settings.sample_rate)});
  }
  pa_channel_map map;
  if (settings.channels == target.device_channels && pa_channel_map_valid(&target.device_map)) {
    map = target.device_map;
  } else {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }
  frame_bytes_ = pa_frame_size(&spec);
  rate_ = spec.rate;
  fragment_bytes_ = bytes_of_micros(kFragmentMicros, spec.rate, frame_bytes_);

  auto loop = PulseLoop::connect(config.server, playback ? "quorvane playback" : "quorvane capture", config.timeout,
                                 pipewire_minimums());
  if (!loop) return std::unexpected(loop.error());
  loop_ = std::move(*loop);

  PulseLoop::Lock lock(*loop_);
  stream_ = pa_stream_new(loop_->context(), playback ? "quorvane output" : "quorvane input", &spec, &map);
  if (stream_ == nullptr) return std::unexpected(HostError{loop_->last_error()});
  pa_stream_set_state_callback(stream_, on_state, this);

  // Pinned to the device, corked until play(), latency set from the buffer
  // attributes below.
  // Timing information kept up to date and interpolated by libpulse, so the
  // callbacks can tell their buffers' latency without asking the server.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int rc;
  if (playback) {
    attr.tlength = bytes_of_micros(kPlaybackTargetMicros, spec.rate, frame_bytes_);
    attr.minreq = static_cast<uint32_t>(fragment_bytes_);
    asked_tlength_ = shortest_tlength_ = longest_tlength_ = attr.tlength;
    pa_stream_set_write_callback(stream_, on_write, this);
    pa_stream_set_underflow_callback(stream_, on_underflow, this);
    pa_stream_set_buffer_attr_callback(stream_, on_buffer_attr, this);
    rc = pa_stream_connect_playback(stream_, target.device_name.c_str(), &attr, flags, nullptr, nullptr);
  } else {
    attr.fragsize = static_cast<uint32_t>(fragment_bytes_);
    pa_stream_set_read_callback(stream_, on_read, this);
    rc = pa_stream_connect_record(stream_, target.device_name.c_str(), &attr, flags);
  }
  if (rc < 0) return std::unexpected(HostError{loop_->last_error()});

  bool settled = loop_->wait([this] {
    pa_stream_state_t state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (!settled) return std::unexpected(HostError{loop_->timeout_text("open the stream")});
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(HostError{loop_->last_error()});
  ready_ = true;
  note_granted(true);
  return {};
}

// Lock held. What the server granted now: this stream's own sizes, and the
// shared record (which another stream of the host may write at any time).
// A playback buffer the server made longer on its own than asked for is what
// its quantum needs (PipeWire's pulse server at 1024 frames goes to 1280 as
// the stream starts): the buffer grows from there and never shrinks below
// it, as asking for less stops the server's requests for good.
void PulseStream::note_granted(bool by_server) {
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
  if (granted == nullptr) return;
  if (playback_ && by_server && granted->tlength != static_cast<uint32_t>(-1) && granted->tlength > asked_tlength_) {
    asked_tlength_ = granted->tlength;
    shortest_tlength_ = std::max(shortest_tlength_, asked_tlength_);
    longest_tlength_ = std::max(longest_tlength_, asked_tlength_);
  }
  period_frames_.store(frames_of(playback_ ? granted->minreq : granted->fragsize, frame_bytes_),
                       std::memory_order_relaxed);
  buffer_frames_.store(playback_ ? frames_of(granted->tlength, frame_bytes_) : 0, std::memory_order_relaxed);
  if (playback_) {
    stats_->playback_target_frames.store(frames_of(granted->tlength, frame_bytes_));
    stats_->playback_request_frames.store(frames_of(granted->minreq, frame_bytes_));
    stats_->playback_prebuffer_frames.store(frames_of(granted->prebuf, frame_bytes_));
  } else {
    stats_->capture_fragment_frames.store(frames_of(granted->fragsize, frame_bytes_));
  }
}

PulseStream::~PulseStream() {
  if (stream_ != nullptr) {
    PulseLoop::Lock lock(*loop_);
    // Callbacks only run on the loop's thread under this lock: once they are
    // cleared here, none of ours can run again.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_buffer_attr_callback(stream_, nullptr, nullptr);
    if (settle_timer_ != nullptr) {
      pa_threaded_mainloop_get_api(loop_->mainloop())->time_free(settle_timer_);
      settle_timer_ = nullptr;
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  loop_.reset();
  // No callback runs any more: the counts are final, and the line is written
  // without holding up the loop.
  if (underruns_ != 0) {
    const auto millis = [this](uint32_t bytes) { return bytes * 1000.0 / static_cast<double>(frame_bytes_) / rate_; };
    diag::linef(
        "[quorvane] output stream: the server ran out of samples {} times ({} after a stall); its buffer went from {} "
        "to at most {} ms and ended at {} ms",
        underruns_, stall_underruns_, millis(shortest_tlength_), millis(longest_tlength_), millis(asked_tlength_));
  }
}

std::expected<void, HostError> PulseStream::play() {
  PulseLoop::Lock lock(*loop_);
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(HostError{loop_->last_error()});
  struct CorkResult {
    pa_threaded_mainloop* mainloop;
    bool success = false;
  } result{loop_->mainloop()};
  pa_operation* operation = pa_stream_cork(
      stream_, 0,
      [](pa_stream*, int success, void* userdata) {
        auto* result = static_cast<CorkResult*>(userdata);
        result->success = success != 0;
        PulseLoop::signal(result->mainloop);
      },
      &result);
  if (operation == nullptr) return std::unexpected(HostError{loop_->last_error()});
  stall_watch_.restart();
  playing_ = true;
  if (!loop_->wait_operation(operation)) return std::unexpected(HostError{loop_->timeout_text("start the stream")});
  if (!result.success) return std::unexpected(HostError{loop_->last_error()});
  return {};
}

// Loop thread, lock held.
void PulseStream::on_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      // The playback stream starts with one fragment of silence, so it does
      // not underrun before the engine's first block arrives.
      if (self->playback_) self->write_silence(self->fragment_bytes_);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      if (self->ready_ && !self->error_reported_) {
        self->error_reported_ = true;
        int error = pa_context_errno(self->loop_->context());
        self->on_error_(error != PA_OK ? self->loop_->last_error()
                                       : std::string("stream terminated by the audio server"));
      }
      break;
    default: break;
  }
  PulseLoop::signal(self->loop_->mainloop());
}

void PulseStream::write_silence(size_t bytes) {
  while (bytes > 0) {
    void* buffer = nullptr;
    size_t size = bytes;
    if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return;
    size -= size % frame_bytes_;
    if (size == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    std::memset(buffer, 0, size);
    if (pa_stream_write(stream_, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= size;
  }
}

// The server's latency of the stream now, from its timing information
// (interpolated, no round trip): for a capture stream how long ago the
// oldest unread frame was captured, for a playback stream how long until the
// newest written frame plays. -1 while the server has not said.
std::chrono::microseconds PulseStream::server_latency(pa_stream* stream) {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &usec, &negative) < 0) return std::chrono::microseconds(-1);
  return std::chrono::microseconds(negative ? 0 : static_cast<int64_t>(usec));
}

// Real-time: loop thread. Hands every readable fragment to the callback.
void PulseStream::on_read(pa_stream* stream, size_t, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  StreamTiming timing{server_latency(stream), self->period_frames_.load(std::memory_order_relaxed)};
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t size = 0;
    if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
    if (!self->playing_) {
      // Not ours to hand over yet.
    } else if (data == nullptr) {
      self->stats_->capture_holes.fetch_add(1, std::memory_order_relaxed);
    } else {
      size_t usable = size - size % self->frame_bytes_;
      // The newest frame of this fragment is younger than the oldest unread
      // one by the fragment's length.
      if (timing.latency.count() >= 0) {
        timing.latency = std::max(std::chrono::microseconds(0), timing.latency - self->duration_of(usable));
      }
      self->stats_->note_latency(false, timing.latency);
      self->on_input_(std::span<const float>(static_cast<const float*>(data), usable / sizeof(float)), timing);
    }
    pa_stream_drop(stream);
  }
}

// Real-time: loop thread. Fills what the server asks for from the callback.
void PulseStream::on_write(pa_stream* stream, size_t bytes, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  // Asked for while corked, before play(): silence, as the callback's state
  // may not be set up yet.
  if (!self->playing_) {
    self->write_silence(bytes);
    return;
  }
  self->stall_watch_.note_request(pa_rtclock_now());
  // The first frame written plays right after the newest one written before.
  StreamTiming timing{server_latency(stream), self->period_frames_.load(std::memory_order_relaxed)};
  self->stats_->note_latency(true, timing.latency);
  while (bytes >= self->frame_bytes_) {
    void* buffer = nullptr;
    size_t size = bytes;
    if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) return;
    size -= size % self->frame_bytes_;
    if (size == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    self->on_output_(std::span<float>(static_cast<float*>(buffer), size / sizeof(float)), timing);
    if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= size;
    if (timing.latency.count() >= 0) timing.latency += self->duration_of(size);
  }
}

std::chrono::microseconds PulseStream::duration_of(size_t bytes) const {
  return std::chrono::microseconds(static_cast<int64_t>(bytes / frame_bytes_) * 1'000'000 / rate_);
}

// Loop thread, lock held: a rare event, not the data path.
void PulseStream::on_underflow(pa_stream*, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  self->stats_->playback_underruns.fetch_add(1, std::memory_order_relaxed);
  ++self->underruns_;
  const pa_usec_t now = pa_rtclock_now();
  // Neither a longer buffer nor a longer settle time: the stall said nothing
  // about how the machine keeps up.
  if (self->stall_watch_.underrun_follows_stall(now)) {
    ++self->stall_underruns_;
    return;
  }
  if (self->last_shrink_usec_ != 0 && now - self->last_shrink_usec_ < self->settle_usec_) {
    self->settle_usec_ =
        std::min<pa_usec_t>(2 * self->settle_usec_, std::chrono::microseconds(kLongestPlaybackSettle).count());
  }
  self->grow_playback_buffer();
  // Each of the others starts the settle time again.
  if (self->asked_tlength_ > self->shortest_tlength_) {
    pa_context* context = self->loop_->context();
    if (self->settle_timer_ == nullptr) {
      self->settle_timer_ = pa_context_rttime_new(context, now + self->settle_usec_, on_settled, self);
    } else {
      pa_context_rttime_restart(context, self->settle_timer_, now + self->settle_usec_);
    }
  }
}

// Loop thread, lock held: a settle time passed without an underrun.
void PulseStream::on_settled(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  const pa_usec_t now = pa_rtclock_now();
  const auto fragment = static_cast<uint32_t>(self->fragment_bytes_);
  self->ask_playback_buffer(
      std::max(self->shortest_tlength_, self->asked_tlength_ - std::min(fragment, self->asked_tlength_)));
  self->last_shrink_usec_ = now;
  pa_context_rttime_restart(
      self->loop_->context(), self->settle_timer_,
      self->asked_tlength_ > self->shortest_tlength_ ? now + self->settle_usec_ : PA_USEC_INVALID);
}

void PulseStream::grow_playback_buffer() {
  const uint32_t longest = bytes_of_micros(kLongestPlaybackMicros, rate_, frame_bytes_);
  if (asked_tlength_ >= longest) return;
  ask_playback_buffer(std::min(longest, asked_tlength_ + static_cast<uint32_t>(fragment_bytes_)));
}

void PulseStream::ask_playback_buffer(uint32_t tlength) {
  asked_tlength_ = tlength;
  longest_tlength_ = std::max(longest_tlength_, tlength);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = tlength;
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(fragment_bytes_);
  attr.fragsize = static_cast<uint32_t>(-1);
  // Disconnecting the stream cancels the operation: the answer never comes
  // to a stream that is gone.
  const auto on_granted = [](pa_stream*, int success, void* userdata) {
    if (success != 0) static_cast<PulseStream*>(userdata)->note_granted(false);
  };
  if (pa_operation* operation = pa_stream_set_buffer_attr(stream_, &attr, on_granted, this); operation != nullptr) {
    pa_operation_unref(operation);
  }
}

// Loop thread, lock held: the server changed the stream's buffer.
void PulseStream::on_buffer_attr(pa_stream*, void* userdata) {
  static_cast<PulseStream*>(userdata)->note_granted(true);
}

}  // namespace quorvane::platform::pulse
