#pragma once
// One connection to the PulseAudio server: a threaded main loop and a context
// on it, connected without autospawn. Every wait on the server is bounded, so
// a server that hangs turns into an error instead of a blocked caller.
//
// Control code only. Callers take the loop's lock (PulseLoop::Lock) around
// every libpulse call and every wait.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/audio/audio_host.hpp"

namespace quorvane::platform::pulse {

// Properties of the client, as the server keeps them for the connection.
using ClientProperties = std::vector<std::pair<std::string, std::string>>;

// The name our connections show in the server's list of clients.
inline constexpr std::string_view kPulseClientName = "quorvane";

class PulseLoop {
 public:
  // Connects to `server` (nullopt: the client configuration, PULSE_SERVER
  // included) as `client_name` with `properties`. Waits at most `timeout`
  // for the context to become ready.
  static std::expected<std::unique_ptr<PulseLoop>, HostError> connect(const std::optional<std::string>& server,
                                                                      std::string_view client_name,
                                                                      std::chrono::milliseconds timeout,
                                                                      const ClientProperties& properties = {});
  ~PulseLoop();  // disconnects and joins the loop's thread
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  class Lock {
   public:
    explicit Lock(const PulseLoop& loop) : mainloop_(loop.mainloop_) { pa_threaded_mainloop_lock(mainloop_); }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  // With the lock held: waits until `done` holds or the loop's time-out runs
  // out. False on time-out. Every libpulse callback of this system signals the
  // loop, which wakes the wait to test `done` again.
  bool wait(const std::function<bool()>& done) const;
  // With the lock held: waits for `operation` to finish (and releases it).
  // False on time-out; the operation is then cancelled, so its callback
  // never runs afterwards.
  bool wait_operation(pa_operation* operation) const;

  // The context's last error as libpulse words it.
  std::string last_error() const;
  // "timed out after 3000 ms waiting for the audio server to <what>"
  std::string timeout_text(std::string_view what) const;

  // Wakes every wait (for callbacks that run on the loop's thread).
  static void signal(pa_threaded_mainloop* mainloop) { pa_threaded_mainloop_signal(mainloop, 0); }

 private:
  PulseLoop() = default;

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::milliseconds timeout_{3000};
  bool started_ = false;
};

}  // namespace quorvane::platform::pulse
