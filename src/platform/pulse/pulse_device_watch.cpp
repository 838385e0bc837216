#include "platform/pulse/pulse_device_watch.hpp"

#include <chrono>

#include "common/diag.hpp"
#include "common/thread.hpp"
#include "platform/pulse/pulse_loop.hpp"

namespace quorvane::platform::pulse {
namespace {

constexpr std::chrono::seconds kReconnectPause{1};

// What the connection's callbacks reach: the watch, and the loop whose waits
// they wake.
struct Connection {
  PulseDeviceWatch* watch = nullptr;
  pa_threaded_mainloop* mainloop = nullptr;
};

void on_state(pa_context* context, void* userdata) {
  auto* connection = static_cast<Connection*>(userdata);
  PulseLoop::signal(connection->mainloop);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) connection->watch->connection_lost();
}

// A device coming or going, or the server's defaults changing. Sinks and
// sources also change state whenever a stream starts or ends on them, which
// says nothing about which devices there are.
void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER || (device && what != PA_SUBSCRIPTION_EVENT_CHANGE)) {
    static_cast<Connection*>(userdata)->watch->changed();
  }
}

}  // namespace

std::unique_ptr<PulseDeviceWatch> PulseDeviceWatch::start(std::shared_ptr<const PulseConnectionConfig> config,
                                                          DeviceChangeCallback on_change) {
  std::unique_ptr<PulseDeviceWatch> watch(new PulseDeviceWatch(std::move(config), std::move(on_change)));
  auto thread = spawn_named_thread("quorvane-device-watch", [raw = watch.get()] { raw->run(); });
  if (!thread) {
    diag::linef("[quorvane] device events unavailable: {}", thread.error());
    return nullptr;
  }
  watch->thread_ = std::move(*thread);
  return watch;
}

PulseDeviceWatch::~PulseDeviceWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PulseDeviceWatch::connection_lost() {
  {
    std::lock_guard lock(mutex_);
    lost_ = true;
  }
  wake_.notify_all();
}

bool PulseDeviceWatch::follow(PulseLoop& loop, bool tell_on_connect) {
  Connection connection{this, loop.mainloop()};
  {
    PulseLoop::Lock lock(loop);
    pa_context_set_state_callback(loop.context(), on_state, &connection);
    pa_context_set_subscribe_callback(loop.context(), on_event, &connection);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    const bool subscribed = loop.wait_operation(pa_context_subscribe(loop.context(), mask, nullptr, nullptr));
    if (!subscribed || !PA_CONTEXT_IS_GOOD(pa_context_get_state(loop.context()))) {
      pa_context_set_subscribe_callback(loop.context(), nullptr, nullptr);
      pa_context_set_state_callback(loop.context(), nullptr, nullptr);
      return false;
    }
  }
  if (tell_on_connect) changed();

  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || lost_; });
    lost_ = false;
  }
  // No callback may reach `connection` once this returns.
  PulseLoop::Lock lock(loop);
  pa_context_set_subscribe_callback(loop.context(), nullptr, nullptr);
  pa_context_set_state_callback(loop.context(), nullptr, nullptr);
  return true;
}

void PulseDeviceWatch::run() {
  // The first connection finds the devices its owner has just listed; any
  // later one, what changed while the server was away.
  bool tell_on_connect = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    {
      auto loop = PulseLoop::connect(config_->server, kPulseClientName, config_->timeout);
      if (loop) (void)follow(**loop, tell_on_connect);
    }  // disconnected before the pause
    tell_on_connect = true;

    std::unique_lock lock(mutex_);
    if (stopping_) return;
    wake_.wait_for(lock, kReconnectPause, [&] { return stopping_; });
  }
}

}  // namespace quorvane::platform::pulse
