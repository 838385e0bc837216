#pragma once
// Device events of a PulseAudio server (PipeWire's PulseAudio server too):
// one connection of its own, subscribed to sinks and sources coming and going
// and to the server's changes (its defaults). When the server goes away the
// watch connects again every second and, once the server is back, tells its
// caller, since any device may have changed meanwhile.
//
// Control code. The change callback runs on the connection's loop thread
// with the loop's lock held: it must only note the change.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace quorvane::platform::pulse {

class PulseLoop;

class PulseDeviceWatch final : public DeviceWatch {
 public:
  // Starts the thread that keeps the connection; null when no thread can start.
  static std::unique_ptr<PulseDeviceWatch> start(std::shared_ptr<const PulseConnectionConfig> config,
                                                 DeviceChangeCallback on_change);
  // Ends the subscription and joins the thread (at most one connection
  // attempt's time-out).
  ~PulseDeviceWatch() override;
  PulseDeviceWatch(const PulseDeviceWatch&) = delete;
  PulseDeviceWatch& operator=(const PulseDeviceWatch&) = delete;

  // Called from the connection's callbacks.
  void changed() const { on_change_(); }
  void connection_lost();

 private:
  PulseDeviceWatch(std::shared_ptr<const PulseConnectionConfig> config, DeviceChangeCallback on_change)
      : config_(std::move(config)), on_change_(std::move(on_change)) {}
  void run();
  // Subscribes and waits until the connection fails or the watch ends.
  // False when the subscription failed.
  bool follow(PulseLoop& loop, bool tell_on_connect);

  std::shared_ptr<const PulseConnectionConfig> config_;
  DeviceChangeCallback on_change_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool lost_ = false;
  std::thread thread_;
};

}  // namespace quorvane::platform::pulse
