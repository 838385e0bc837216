#include "platform/pulse/pipewire_stream.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

namespace quorvane::platform::pulse {

struct PipeWireStream::Native {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_stream* stream = nullptr;
  spa_hook stream_listener{};
  bool loop_started = false;

  bool playback = false;
  uint32_t channels = 0;
  uint32_t rate = 48000;
  uint32_t frame_bytes = 4;
  std::chrono::milliseconds timeout{3000};
  InputCallback on_input;
  OutputCallback on_output;
  StreamErrorCallback on_error;
  std::shared_ptr<PulseStreamStats> stats;

  // The thread loop's thread, or the lock held.
  int sync_seq = -1;
  bool synced = false;
  bool cookie_known = false;
  uint32_t cookie = 0;
  bool format_set = false;
  std::string failure;        // why the connection or the stream failed, once it did
  bool ready = false;         // opened: failures from now on go to on_error
  bool error_reported = false;
  bool closing = false;       // our own teardown: its state changes are no failures
  // Set by play(), read by the data thread: until then the stream runs (the
  // session manager links only a running stream's format) but hands nothing
  // over and plays silence.
  std::atomic<bool> playing{false};
  // The graph's quantum as of the latest cycle (0: no cycle yet). Written by
  // the data thread, read by anyone.
  std::atomic<uint32_t> period{0};
  bool period_known = false;  // the thread loop's: the first cycle was told

  void signal() const { pw_thread_loop_signal(loop, false); }

  void fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
    if (ready && !closing && !error_reported) {
      error_reported = true;
      on_error(failure);
    }
    signal();
  }

  // Lock held: waits until `done` holds or the time-out runs out.
  bool wait(const std::function<bool()>& done) const {
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, std::chrono::nanoseconds(timeout).count());
    while (!done()) {
      if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return done();
    }
    return true;
  }

  std::string timeout_text(std::string_view what) const {
    return fmt::format("timed out after {} ms waiting for PipeWire to {}", timeout.count(), what);
  }

  // Real-time. How long until the first frame handed over now plays
  // (playback), or since the newest one was captured (capture); -1 when the
  // graph has not said yet.
  std::chrono::microseconds latency() const {
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) < 0 || time.rate.denom == 0) {
      return std::chrono::microseconds(-1);
    }
    int64_t micros = time.delay * 1'000'000 * time.rate.num / time.rate.denom;
    if (playback) micros += static_cast<int64_t>(time.buffered) * 1'000'000 / rate;
    return std::chrono::microseconds(std::max<int64_t>(0, micros));
  }

  // Real-time: PipeWire's data thread. The cycle's quantum, as the stream
  // reports it from now on; the first one is told to the thread loop, where
  // connect() waits for it.
  void note_period(uint32_t frames) {
    if (frames == 0 || frames == period.load(std::memory_order_relaxed)) return;
    const bool first = period.exchange(frames, std::memory_order_relaxed) == 0;
    if (playback) {
      stats->playback_target_frames.store(frames, std::memory_order_relaxed);
      stats->playback_request_frames.store(frames, std::memory_order_relaxed);
    } else {
      stats->capture_fragment_frames.store(frames, std::memory_order_relaxed);
    }
    // Queued for the thread loop without waiting for it.
    if (first) pw_loop_invoke(pw_thread_loop_get_loop(loop), on_first_period, 0, nullptr, 0, false, this);
  }

  // The thread loop, lock held.
  static int on_first_period(spa_loop*, bool, uint32_t, const void*, size_t, void* userdata) {
    auto* self = static_cast<Native*>(userdata);
    self->period_known = true;
    self->signal();
    return 0;
  }

  // Real-time: PipeWire's data thread, once per graph cycle.
  void process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (buffer == nullptr) return;
    spa_data& data = buffer->buffer->datas[0];
    const bool handing_over = playing.load(std::memory_order_acquire);
    if (data.data != nullptr && data.chunk != nullptr) {
      StreamTiming timing{latency()};
      if (handing_over) stats->note_latency(playback, timing.latency);
      if (playback) {
        // The graph asks for a quantum's worth each cycle.
        uint64_t frames = data.maxsize / frame_bytes;
        if (buffer->requested != 0) {
          frames = std::min<uint64_t>(frames, buffer->requested);
          note_period(static_cast<uint32_t>(frames));
        } else {
          frames = std::min<uint64_t>(frames, period.load(std::memory_order_relaxed) != 0
                                                  ? period.load(std::memory_order_relaxed)
                                                  : kPipeWireQuantumFrames);
        }
        timing.period_frames = period.load(std::memory_order_relaxed);
        const std::span<float> samples(static_cast<float*>(data.data), frames * channels);
        if (handing_over) {
          on_output(samples, timing);
        } else {
          std::fill(samples.begin(), samples.end(), 0.0f);
        }
        data.chunk->offset = 0;
        data.chunk->stride = static_cast<int32_t>(frame_bytes);
        data.chunk->size = static_cast<uint32_t>(frames * frame_bytes);
      } else {
        // It hands over a quantum's worth each cycle.
        const uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        size -= size % frame_bytes;
        note_period(size / frame_bytes);
        timing.period_frames = period.load(std::memory_order_relaxed);
        if (size > 0 && handing_over) {
          on_input(
              std::span<const float>(reinterpret_cast<const float*>(static_cast<const uint8_t*>(data.data) + offset),
                                     size / sizeof(float)),
              timing);
        }
      }
    }
    pw_stream_queue_buffer(stream, buffer);
  }
};

namespace {

using Native = PipeWireStream::Native;

void on_core_info(void* userdata, const pw_core_info* info) {
  auto* native = static_cast<Native*>(userdata);
  native->cookie_known = true;
  native->cookie = info->cookie;
  native->signal();
}

void on_core_done(void* userdata, uint32_t id, int seq) {
  auto* native = static_cast<Native*>(userdata);
  if (id == PW_ID_CORE && seq == native->sync_seq) native->synced = true;
  native->signal();
}

void on_core_error(void* userdata, uint32_t id, int, int res, const char* message) {
  auto* native = static_cast<Native*>(userdata);
  // Errors of other objects (the stream's node among them) reach the stream's
  // own state; an error of the core is the connection's.
  if (id != PW_ID_CORE) return;
  native->fail(res == -EPIPE ? std::string("the connection to PipeWire was lost")
                             : fmt::format("PipeWire: {}", message != nullptr ? message : spa_strerror(res)));
}

void on_stream_state(void* userdata, pw_stream_state, pw_stream_state state, const char* error) {
  auto* native = static_cast<Native*>(userdata);
  if (state == PW_STREAM_STATE_ERROR) {
    native->fail(fmt::format("PipeWire stream failed: {}", error != nullptr ? error : "no reason given"));
  } else if (state == PW_STREAM_STATE_UNCONNECTED && native->ready) {
    native->fail("the device's node left the PipeWire graph");
  }
  native->signal();
}

void on_stream_param(void* userdata, uint32_t id, const spa_pod* param) {
  auto* native = static_cast<Native*>(userdata);
  // The format is set once the session manager linked the stream to its
  // device and the two agreed on it.
  if (id == SPA_PARAM_Format && param != nullptr) native->format_set = true;
  native->signal();
}

void on_stream_process(void* userdata) { static_cast<Native*>(userdata)->process(); }

const pw_core_events& core_events() {
  static const pw_core_events events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.info = on_core_info;
    e.done = on_core_done;
    e.error = on_core_error;
    return e;
  }();
  return events;
}

const pw_stream_events& stream_events() {
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_stream_state;
    e.param_changed = on_stream_param;
    e.process = on_stream_process;
    return e;
  }();
  return events;
}

// The channel positions PipeWire would give a device of that many channels;
// a count with no usual layout goes unpositioned.
void set_positions(spa_audio_info_raw& info) {
  static constexpr uint32_t kLayout[] = {SPA_AUDIO_CHANNEL_FL,  SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC,
                                         SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR,
                                         SPA_AUDIO_CHANNEL_SL,  SPA_AUDIO_CHANNEL_SR};
  if (info.channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else if (info.channels <= std::size(kLayout)) {
    std::copy_n(kLayout, info.channels, info.position);
  } else {
    info.flags |= SPA_AUDIO_FLAG_UNPOSITIONED;
  }
}

}  // namespace

PipeWireStream::PipeWireStream() : native_(std::make_unique<Native>()) {}

std::expected<std::unique_ptr<AudioStream>, HostError> PipeWireStream::open_capture(const PulseConnectionConfig& config,
                                                                                    const PipeWireTarget& target,
                                                                                    const StreamSettings& settings,
                                                                                    InputCallback on_data,
                                                                                    StreamErrorCallback on_error) {
  std::unique_ptr<PipeWireStream> stream(new PipeWireStream());
  stream->native_->on_input = std::move(on_data);
  stream->native_->on_error = std::move(on_error);
  if (auto connected = stream->connect(config, target, settings, false); !connected) {
    return std::unexpected(connected.error());
  }
  return stream;
}

std::expected<std::unique_ptr<AudioStream>, HostError> PipeWireStream::open_playback(
    const PulseConnectionConfig& config, const PipeWireTarget& target, const StreamSettings& settings,
    OutputCallback on_data, StreamErrorCallback on_error) {
  std::unique_ptr<PipeWireStream> stream(new PipeWireStream());
  stream->native_->on_output = std::move(on_data);
  stream->native_->on_error = std::move(on_error);
  if (auto connected = stream->connect(config, target, settings, true); !connected) {
    return std::unexpected(connected.error());
  }
  return stream;
}

std::expected<void, HostError> PipeWireStream::connect(const PulseConnectionConfig& config,
                                                       const PipeWireTarget& target, const StreamSettings& settings,
                                                       bool playback) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

  Native& native = *native_;
  native.playback = playback;
  native.channels = settings.channels;
  native.rate = settings.sample_rate;
  native.frame_bytes = static_cast<uint32_t>(settings.channels * sizeof(float));
  native.timeout = config.timeout;
  native.stats = config.stats;
  if (settings.channels == 0 || settings.channels > SPA_AUDIO_MAX_CHANNELS || settings.sample_rate == 0) {
    return std::unexpected(HostError{
        fmt::format("unsupported stream spec: {} channels at {} Hz", settings.channels, settings.sample_rate)});
  }

  native.loop = pw_thread_loop_new(playback ? "quorvane-pw-out" : "quorvane-pw-in", nullptr);
  if (native.loop == nullptr) return std::unexpected(HostError{"could not create the PipeWire thread loop"});
  // The configuration of real-time clients: the data thread runs at a
  // real-time priority.
  native.context = pw_context_new(pw_thread_loop_get_loop(native.loop),
                                  pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (native.context == nullptr) return std::unexpected(HostError{"could not create the PipeWire context"});
  if (pw_thread_loop_start(native.loop) < 0) {
    return std::unexpected(HostError{"could not start the PipeWire thread loop"});
  }
  native.loop_started = true;

  pw_thread_loop_lock(native.loop);
  const std::unique_ptr<pw_thread_loop, void (*)(pw_thread_loop*)> unlock(native.loop, pw_thread_loop_unlock);
  native.core = pw_context_connect(native.context, pw_properties_new(PW_KEY_APP_NAME, "quorvane", nullptr), 0);
  if (native.core == nullptr) {
    return std::unexpected(HostError{fmt::format("could not connect to PipeWire: {}", std::strerror(errno))});
  }
  pw_core_add_listener(native.core, &native.core_listener, &core_events(), &native);
  native.sync_seq = pw_core_sync(native.core, PW_ID_CORE, 0);
  if (!native.wait([&] { return native.synced || !native.failure.empty(); })) {
    return std::unexpected(HostError{native.timeout_text("answer")});
  }
  if (!native.failure.empty()) return std::unexpected(HostError{native.failure});
  // PULSE_SERVER may name another server than the PipeWire this session
  // reaches: a node of the same name there would be another device.
  if (!native.cookie_known || native.cookie != target.server_cookie) {
    return std::unexpected(HostError{"the PipeWire reached is not the server the device was listed on"});
  }

  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, playback ? "Playback" : "Capture",
                        PW_KEY_NODE_NAME, playback ? "quorvane output" : "quorvane input", PW_KEY_TARGET_OBJECT,
                        target.node_name.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  pw_properties_setf(properties, PW_KEY_NODE_LATENCY, "%u/%u", kPipeWireQuantumFrames, settings.sample_rate);
  native.stream = pw_stream_new(native.core, playback ? "quorvane output" : "quorvane input", properties);
  if (native.stream == nullptr) {
    return std::unexpected(HostError{fmt::format("could not create the PipeWire stream: {}", std::strerror(errno))});
  }
  pw_stream_add_listener(native.stream, &native.stream_listener, &stream_events(), &native);

  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = settings.sample_rate;
  info.channels = settings.channels;
  set_positions(info);
  uint8_t pod_buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, pod_buffer, sizeof pod_buffer);
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // The data callback runs on the data thread.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT);
  if (int rc = pw_stream_connect(native.stream, playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags,
                                 params, 1);
      rc < 0) {
    return std::unexpected(HostError{fmt::format("could not connect the PipeWire stream: {}", spa_strerror(rc))});
  }
  // Open once linked to the device with a format both agreed on: a device
  // that is not in the graph fails here, not later.
  if (!native.wait([&] { return native.format_set || !native.failure.empty(); })) {
    return std::unexpected(HostError{native.timeout_text(fmt::format("link the stream to {}", target.node_name))});
  }
  if (!native.failure.empty()) return std::unexpected(HostError{native.failure});
  // The quantum the graph runs, once its first cycle came: what the engine
  // sizes its buffers by before it plays. A graph that has not cycled yet
  // (a device that is slow to start) leaves the quantum asked for.
  (void)native.wait([&] { return native.period_known || !native.failure.empty(); });
  if (!native.failure.empty()) return std::unexpected(HostError{native.failure});
  native.ready = true;

  const uint32_t period = buffering().period_frames;
  if (playback) {
    native.stats->playback_target_frames.store(period);
    native.stats->playback_request_frames.store(period);
    native.stats->playback_prebuffer_frames.store(0);
  } else {
    native.stats->capture_fragment_frames.store(period);
  }
  return {};
}

StreamBuffering PipeWireStream::buffering() const {
  const uint32_t period = native_->period.load(std::memory_order_relaxed);
  return {period != 0 ? period : kPipeWireQuantumFrames, 0};
}

PipeWireStream::~PipeWireStream() {
  Native& native = *native_;
  if (native.loop_started) {
    pw_thread_loop_lock(native.loop);
    native.closing = true;
    // Takes the stream off the data thread before it returns: no data
    // callback runs after it.
    if (native.stream != nullptr) pw_stream_destroy(native.stream);
    if (native.core != nullptr) {
      spa_hook_remove(&native.core_listener);
      pw_core_disconnect(native.core);
    }
    pw_thread_loop_unlock(native.loop);
    pw_thread_loop_stop(native.loop);  // joins the control thread
  }
  if (native.context != nullptr) pw_context_destroy(native.context);  // joins the data thread
  if (native.loop != nullptr) pw_thread_loop_destroy(native.loop);
}

std::expected<void, HostError> PipeWireStream::play() {
  Native& native = *native_;
  pw_thread_loop_lock(native.loop);
  const std::unique_ptr<pw_thread_loop, void (*)(pw_thread_loop*)> unlock(native.loop, pw_thread_loop_unlock);
  if (!native.failure.empty()) return std::unexpected(HostError{native.failure});
  native.playing.store(true, std::memory_order_release);
  return {};
}

}  // namespace quorvane::platform::pulse
