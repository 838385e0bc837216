#pragma once
// The audio host: the devices of the machine and 32-bit float streams on them.
// Implementations: the PulseAudio host on Linux, FakeAudioHost for tests.
//
// Thread rules: device queries and stream build/play/close are control calls
// (the audio thread and the command thread). Data callbacks run on the host's
// own threads and must not allocate, block or log. Destroying an AudioStream
// returns only when none of its callbacks can run any more.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

enum class SampleFormat : uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
std::string_view sample_format_name(SampleFormat format);

enum class Direction : uint8_t { Input, Output };

struct BufferSizeRange {
  bool known = false;  // false: the host does not say
  uint32_t min_frames = 0;
  uint32_t max_frames = 0;
};

struct StreamConfig {
  SampleFormat format = SampleFormat::F32;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  BufferSizeRange buffer_size;
};

struct ConfigRange {
  SampleFormat format = SampleFormat::F32;
  uint16_t channels = 0;
  uint32_t min_sample_rate = 0;
  uint32_t max_sample_rate = 0;
  BufferSizeRange buffer_size;
};

// What a stream is built with: always 32-bit float; the buffer size is the
// device's default.
struct StreamSettings {
  uint16_t channels = 0;
  uint32_t sample_rate = 48000;
};

// What the audio layer runs a stream at, in frames; 0 where it does not say.
// The server decides, not the stream: a graph may run a longer period than
// asked for (its users' settings, the other clients, the hardware), and may
// change it while the stream runs.
struct StreamBuffering {
  uint32_t period_frames = 0;  // delivered (input) or asked for (output) per callback
  uint32_t buffer_frames = 0;  // held by the audio layer itself beyond the callbacks
};

struct HostError {
  std::string text;  // the audio layer's own error text
};

// What the audio layer says about the buffer handed to a data callback.
struct StreamTiming {
  // Input: how long ago the newest frame of the buffer was captured. Output:
  // how long until the first frame of the buffer is played. Negative when
  // the layer does not say.
  std::chrono::microseconds latency{-1};
  // The period the server runs the stream at now (StreamBuffering's
  // period_frames, as of this buffer); 0 when the layer does not say.
  uint32_t period_frames = 0;
};

// Interleaved 32-bit float frames.
using InputCallback = std::function<void(std::span<const float> samples, const StreamTiming& timing)>;
using OutputCallback = std::function<void(std::span<float> samples, const StreamTiming& timing)>;
using StreamErrorCallback = std::function<void(const std::string& error_text)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;  // closes; no callback runs after it returns
  // No data callback runs before play(); what the callbacks use may be set
  // up until then.
  virtual std::expected<void, HostError> play() = 0;
  // What the audio layer runs the stream at: known once the stream is built,
  // and kept up to date while it runs. Any thread.
  virtual StreamBuffering buffering() const { return {}; }
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // "host:endpoint" (for example "pulse:alsa_output.pci-0000_00_1f.3.analog-stereo").
  virtual std::expected<std::string, HostError> id() const = 0;
  // The two name properties; either may be unreadable.
  virtual std::expected<std::string, HostError> friendly_name() const = 0;
  virtual std::expected<std::string, HostError> description() const = 0;
  virtual std::expected<StreamConfig, HostError> default_config(Direction direction) const = 0;
  virtual std::expected<std::vector<ConfigRange>, HostError> supported_configs(Direction direction) const = 0;
  virtual std::expected<std::unique_ptr<AudioStream>, HostError> build_input_stream(const StreamSettings& settings,
                                                                                    InputCallback on_data,
                                                                                    StreamErrorCallback on_error) = 0;
  virtual std::expected<std::unique_ptr<AudioStream>, HostError> build_output_stream(const StreamSettings& settings,
                                                                                     OutputCallback on_data,
                                                                                     StreamErrorCallback on_error) = 0;
};

using DevicePtr = std::shared_ptr<AudioDevice>;

// A subscription to the host's device events; dropping it ends the
// subscription, and no callback runs once the destructor has returned.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

// Called on a host thread whenever a device may have come, gone or changed
// (the system default included), and when the audio system comes back after
// it went away. Must return quickly and must not call back into the host.
using DeviceChangeCallback = std::function<void()>;

struct ProAudioFailure {
  std::string call;        // the system call that failed
  std::string error_text;  // the operating system's error text
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The host part of device ids, lower case ("wasapi", "pulse").
  virtual std::string_view name() const = 0;
  // The audio system as users know it ("WASAPI", "PulseAudio", "PipeWire"):
  // for a server, as the server reports itself. Empty when it cannot be told.
  // A control call; may ask the server.
  virtual std::string server_name() { return {}; }
  // Every device, in the host's order.
  virtual std::expected<std::vector<DevicePtr>, HostError> devices() = 0;
  // Devices whose data flow is capture (input) or render (output), in order.
  virtual std::expected<std::vector<DevicePtr>, HostError> devices_of(Direction direction) = 0;
  // The system default of a direction; null when there is none.
  virtual DevicePtr default_device(Direction direction) = 0;
  // Follows the host's device events; null when the host cannot tell. A
  // control call.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): hosts that watch keep it
  virtual std::unique_ptr<DeviceWatch> watch_devices(DeviceChangeCallback /*on_change*/) { return nullptr; }
  // Moves the calling device-callback thread into the host's real-time
  // scheduling class. Called at most once per callback thread.
  virtual std::expected<void, ProAudioFailure> join_pro_audio_class() = 0;
};

}  // namespace quorvane::platform
