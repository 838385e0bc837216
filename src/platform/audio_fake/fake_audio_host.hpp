#pragma once
// A deterministic audio host for tests. Devices, their names, default
// configurations and supported ranges are scripted; streams never run on their
// own: the test pumps them, and their data callbacks run on the pumping
// thread. Errors can be injected into enumeration, default-config and range
// queries, stream build and play, and into a running stream; stream builds
// can be held back, as a slow driver's would be. Device ids use
// the host part "wasapi". join_pro_audio_class only counts the calls.
// Adding or removing a device, or changing a default, tells every device
// watch on the calling thread.
//
// Thread rules: scripting calls are for the test's set-up; pump_* and
// raise_error may run on any thread while the engine builds and closes
// streams on its own (a stream's callbacks and its closing are serialised).
// Pumping does not allocate.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"

namespace quorvane::platform {

struct FakeDeviceSpec {
  std::string endpoint;                      // the id is "wasapi:" + endpoint
  std::optional<std::string> friendly_name;  // nothing: unreadable
  std::optional<std::string> description;   // nothing: unreadable
  bool input = false;                        // listed among the capture devices
  bool output = false;                       // listed among the render devices
  std::optional<StreamConfig> default_input;   // nothing: the query fails
  std::optional<StreamConfig> default_output;  // nothing: the query fails
  std::vector<ConfigRange> input_ranges;
  std::vector<ConfigRange> output_ranges;
  StreamBuffering buffering;  // what its streams report as granted
  StreamTiming timing;        // what its streams tell their data callbacks
  // Handed to an input stream's data callback as the stream starts playing,
  // as a device that delivers its first buffer at once does.
  std::vector<float> delivered_on_play;
};

// 32-bit float at 48 kHz with `channels` channels.
StreamConfig f32_48k(uint16_t channels = 1);
ConfigRange f32_range(uint16_t channels, uint32_t min_rate, uint32_t max_rate);
// A device in both lists with f32/48 kHz defaults and one matching range.
FakeDeviceSpec duplex_device(std::string endpoint, std::string name, uint16_t channels = 1);
FakeDeviceSpec input_device(std::string endpoint, std::string name, uint16_t channels = 1);
FakeDeviceSpec output_device(std::string endpoint, std::string name, uint16_t channels = 1);

class FakeAudioHost;

// The test's handle on one built stream.
class FakeStream {
 public:
  const std::string& device_id() const { return device_id_; }
  Direction direction() const { return direction_; }
  const StreamSettings& settings() const { return settings_; }
  bool playing() const { return playing_.load(); }
  bool closed() const { return closed_.load(); }
  // Which close in this process closed it, counting from 1 (0: open).
  uint64_t close_order() const { return close_order_.load(); }

  // Runs the data callback once on the calling thread with these samples
  // (interleaved frames). False, and nothing runs, unless the stream plays
  // and is open.
  bool pump_input(std::span<const float> samples);
  bool pump_output(std::span<float> samples);
  // Runs the error callback with `text`; false when the stream is closed.
  bool raise_error(const std::string& text);

 private:
  friend class FakeAudioHost;
  friend class FakeStreamHandle;
  friend class FakeDevice;
  void close();

  std::string device_id_;
  Direction direction_ = Direction::Input;
  StreamSettings settings_;
  StreamBuffering buffering_;
  StreamTiming timing_;
  InputCallback on_input_;
  OutputCallback on_output_;
  StreamErrorCallback on_error_;
  std::mutex mutex_;  // held while a callback runs and while closing
  std::atomic<bool> playing_{false};
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> close_order_{0};
  std::vector<float> delivered_on_play_;
  std::optional<std::string> play_error_;
};

class FakeAudioHost final : public AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
 public:
  FakeAudioHost() = default;

  // --- scripting
  void add_device(FakeDeviceSpec spec);
  void remove_device(const std::string& endpoint);
  void set_default_device(Direction direction, std::optional<std::string> endpoint);
  // Tells every device watch, as a server that came back does.
  void notify_device_change();
  // Every device listing fails with `text` (nothing: listings work again).
  void fail_enumeration(std::optional<std::string> text);
  void fail_default_config(const std::string& endpoint, Direction direction, std::optional<std::string> text);
  void fail_supported_configs(const std::string& endpoint, Direction direction, std::optional<std::string> text);
  void fail_build(const std::string& endpoint, Direction direction, std::optional<std::string> text);
  void fail_play(const std::string& endpoint, Direction direction, std::optional<std::string> text);
  void fail_pro_audio(std::optional<ProAudioFailure> failure);
  // Stream builds on this device and direction wait until release_builds().
  void hold_builds(const std::string& endpoint, Direction direction);
  void release_builds();

  // --- observing
  // Every stream built so far, oldest first (closed ones included).
  std::vector<std::shared_ptr<FakeStream>> streams() const;
  // The newest stream built on this device and direction; null if none.
  std::shared_ptr<FakeStream> latest_stream(const std::string& endpoint, Direction direction) const;
  size_t open_stream_count() const;
  size_t pro_audio_calls() const { return pro_audio_calls_.load(); }
  // How many stream builds wait for release_builds() now.
  size_t waiting_builds() const;
  // How often devices_of(direction) was asked.
  size_t listing_calls(Direction direction) const {
    return (direction == Direction::Input ? input_listings_ : output_listings_).load();
  }

  // --- AudioHost
  std::string_view name() const override { return "wasapi"; }
  std::expected<std::vector<DevicePtr>, HostError> devices() override;
  std::expected<std::vector<DevicePtr>, HostError> devices_of(Direction direction) override;
  DevicePtr default_device(Direction direction) override;
  std::expected<void, ProAudioFailure> join_pro_audio_class() override;
  std::unique_ptr<DeviceWatch> watch_devices(DeviceChangeCallback on_change) override;

  // The callbacks of the live watches; a callback runs under `mutex`, so a
  // dropped watch never hears another change.
  struct Watchers {
    std::mutex mutex;
    std::map<uint64_t, DeviceChangeCallback> callbacks;
    uint64_t next = 0;
  };

 private:
  friend class FakeDevice;
  struct Faults {
    std::optional<std::string> default_config;
    std::optional<std::string> supported_configs;
    std::optional<std::string> build;
    std::optional<std::string> play;
  };
  using FaultKey = std::pair<std::string, Direction>;

  Faults faults_of(const std::string& endpoint, Direction direction) const;
  std::optional<FakeDeviceSpec> spec_of(const std::string& endpoint) const;
  DevicePtr make_device(const std::string& endpoint);
  void record_stream(std::shared_ptr<FakeStream> stream);
  void wait_while_held(const std::string& endpoint, Direction direction);

  mutable std::mutex mutex_;
  std::condition_variable builds_released_;
  std::set<FaultKey> held_builds_;
  size_t waiting_builds_ = 0;
  std::vector<FakeDeviceSpec> specs_;
  std::optional<std::string> default_input_;
  std::optional<std::string> default_output_;
  std::optional<std::string> enumeration_error_;
  std::map<FaultKey, Faults> faults_;
  std::optional<ProAudioFailure> pro_audio_failure_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
  std::atomic<size_t> pro_audio_calls_{0};
  std::atomic<size_t> input_listings_{0};
  std::atomic<size_t> output_listings_{0};
  std::shared_ptr<Watchers> watchers_ = std::make_shared<Watchers>();
};

}  // namespace quorvane::platform
