#pragma once
// The PulseAudio implementation of the audio host (also served by PipeWire's
// PulseAudio server). Inputs are the sources that are not monitors, outputs
// are the sinks; each list starts with the server's default of its direction,
// the rest in the server's order; ids are "pulse:<name>".
//
// Every query opens a short-lived connection; every stream has a connection
// and a main-loop thread of its own, so the real-time class joined by a
// stream's callbacks stays on that stream's thread. No call waits on the
// server longer than the time-out (3 s by default).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace quorvane::platform::pulse {

struct PulseHostOptions {
  // The server to connect to; nullopt: the client configuration (PULSE_SERVER
  // included). Never autospawned.
  std::optional<std::string> server;
  std::chrono::milliseconds timeout{3000};
  // How long a grown playback buffer waits without an underrun before it
  // gives a fragment back.
  std::chrono::milliseconds playback_settle = kPlaybackSettle;
  // On PipeWire, streams are PipeWire's own (PipeWireStream), falling back to
  // its PulseAudio server's when they cannot open; false: always the latter.
  bool native_pipewire_streams = true;
};

class PulseHost final : public AudioHost {
 public:
  explicit PulseHost(PulseHostOptions options = {});

  std::string_view name() const override { return "pulse"; }
  std::expected<std::vector<DevicePtr>, HostError> devices() override;
  std::expected<std::vector<DevicePtr>, HostError> devices_of(Direction direction) override;
  DevicePtr default_device(Direction direction) override;
  // Sinks and sources coming and going, and the server's defaults, on a
  // connection of its own (pulse_device_watch.hpp).
  std::unique_ptr<DeviceWatch> watch_devices(DeviceChangeCallback on_change) override;
  // "PulseAudio" or "PipeWire", as the server reports itself; empty when it cannot be reached.
  std::string server_name() override;
  // SCHED_FIFO for the calling thread; meant for the streams' loop threads.
  std::expected<void, ProAudioFailure> join_pro_audio_class() override;

  // What the server granted to the streams built last, and their counters.
  const PulseStreamStats& stream_stats() const { return *config_->stats; }

 private:
  std::shared_ptr<const PulseConnectionConfig> config_;
};

// The SCHED_FIFO priority of the callback threads: above every normal thread,
// low among real-time ones.
inline constexpr int kProAudioPriority = 10;

// Moves the calling thread to SCHED_FIFO at kProAudioPriority, unless it
// already runs real-time at that priority or above. Failure names the call
// and the system's error text.
std::expected<void, ProAudioFailure> join_realtime_class();

}  // namespace quorvane::platform::pulse
