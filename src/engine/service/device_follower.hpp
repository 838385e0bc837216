#pragma once
// Follows the audio host's device events on a thread of its own,
// `quorvane-device-follow`: a burst of events (a cable is two devices, a
// server that comes back is all of them) settles until no event came for
// `quiet` (at most a second), then `on_settled` runs once on that thread. Nothing runs, and no
// thread starts, on a host that cannot tell its device events.
//
// Control code. Destroying the follower ends the watch, then waits for a
// running `on_settled` and joins the thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/audio_host.hpp"

namespace quorvane::engine {

inline constexpr std::chrono::milliseconds kDeviceEventsQuiet{150};
inline constexpr std::chrono::milliseconds kDeviceEventsLongest{1000};

class DeviceFollower {
 public:
  DeviceFollower(platform::AudioHost& host, std::function<void()> on_settled,
                 std::chrono::milliseconds quiet = kDeviceEventsQuiet);
  ~DeviceFollower();
  DeviceFollower(const DeviceFollower&) = delete;
  DeviceFollower& operator=(const DeviceFollower&) = delete;

 private:
  void noted();
  void run();

  std::function<void()> on_settled_;
  std::chrono::milliseconds quiet_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t events_ = 0;  // events noted so far
  bool stopping_ = false;
  std::thread thread_;
  std::unique_ptr<platform::DeviceWatch> watch_;
};

}  // namespace quorvane::engine
