/*
 * Opens and tears down one server connection and turns libpulse's asynchronous answers into
 * bounded blocking waits. The connecting call builds the main loop and context, starts the loop's
 * thread, then sleeps under the loop's lock until the context is ready or has failed. Callbacks on
 * that thread just record a result and signal; the sleeping caller wakes, tests its condition
 * again and goes on. Operations are waited for the same way, with a timer on the same loop as the
 * upper bound.
 */
#include "platform/pulse/pulse_loop.hpp"

#include <fmt/format.h>

namespace quorvane::platform::pulse {
namespace {

// Lives on the stack of the wait that arms the timer, so the timer has to be freed before that
// wait returns.
struct Deadline {
  pa_threaded_mainloop* mainloop = nullptr;
  bool expired = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->expired = true;
  PulseLoop::signal(deadline->mainloop);
}

void on_context_state(pa_context*, void* userdata) { PulseLoop::signal(static_cast<pa_threaded_mainloop*>(userdata)); }

}  // namespace

std::expected<std::unique_ptr<PulseLoop>, HostError> PulseLoop::connect(const std::optional<std::string>& server,
                                                                        std::string_view client_name,
                                                                        std::chrono::milliseconds timeout,
                                                                        const ClientProperties& properties) {
  // Owned from the start, so each early return below runs the destructor, which copes with a loop
  // that is only partly built.
  std::unique_ptr<PulseLoop> loop(new PulseLoop());
  loop->timeout_ = timeout;
  loop->mainloop_ = pa_threaded_mainloop_new();
  if (loop->mainloop_ == nullptr) return std::unexpected(HostError{"could not create the PulseAudio main loop"});
  pa_proplist* proplist = pa_proplist_new();
  for (const auto& [key, value] : properties) pa_proplist_sets(proplist, key.c_str(), value.c_str());
  loop->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop->mainloop_),
                                                std::string(client_name).c_str(), proplist);
  pa_proplist_free(proplist);
  if (loop->context_ == nullptr) return std::unexpected(HostError{"could not create the PulseAudio context"});
  pa_context_set_state_callback(loop->context_, on_context_state, loop->mainloop_);
  if (pa_threaded_mainloop_start(loop->mainloop_) < 0) {
    return std::unexpected(HostError{"could not start the PulseAudio main loop thread"});
  }
  loop->started_ = true;

  // Declared after `loop`, so a failed return releases the lock before the destructor stops the
  // thread; stopping it with the lock held would deadlock.
  Lock lock(*loop);
  // Never autospawn: a desktop without a server must fail fast, not start one.
  if (pa_context_connect(loop->context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(HostError{loop->last_error()});
  }
  // A failed state ends the wait too, so a refused connection is reported at once instead of after
  // the whole time-out.
  bool ready = loop->wait([&] {
    pa_context_state_t state = pa_context_get_state(loop->context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!ready) return std::unexpected(HostError{loop->timeout_text("accept the connection")});
  if (pa_context_get_state(loop->context_) != PA_CONTEXT_READY) return std::unexpected(HostError{loop->last_error()});
  return loop;
}

PulseLoop::~PulseLoop() {
  if (context_ != nullptr) {
    // Before the thread has started nothing else touches the context, so the lock is needed only
    // afterwards.
    if (started_) pa_threaded_mainloop_lock(mainloop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    if (started_) pa_threaded_mainloop_unlock(mainloop_);
  }
  if (started_) pa_threaded_mainloop_stop(mainloop_);  // joins the loop's thread
  if (context_ != nullptr) pa_context_unref(context_);
  if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
}

bool PulseLoop::wait(const std::function<bool()>& done) const {
  if (done()) return true;
  Deadline deadline{mainloop_, false};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  struct timeval when;
  pa_gettimeofday(&when);
  // The deadline is absolute: 3000 ms becomes 3,000,000 µs from now, and unrelated signals that
  // wake the wait don't extend it.
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout_.count()) * PA_USEC_PER_MSEC);
  pa_time_event* event = api->time_new(api, &when, on_deadline, &deadline);
  while (!done() && !deadline.expired) pa_threaded_mainloop_wait(mainloop_);
  // Freed under the lock: the deadline callback cannot run after this.
  api->time_free(event);
  // Tested once more, so an answer that arrives together with the deadline still counts.
  return done();
}

bool PulseLoop::wait_operation(pa_operation* operation) const {
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* userdata) { signal(static_cast<pa_threaded_mainloop*>(userdata)); },
      mainloop_);
  // True means only that the operation is no longer running, not that it succeeded; callers check
  // the result their callback stored.
  bool finished = wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!finished) pa_operation_cancel(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return finished;
}

std::string PulseLoop::last_error() const {
  int error = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
  const char* text = pa_strerror(error);
  return text != nullptr ? std::string(text) : fmt::format("PulseAudio error {}", error);
}

std::string PulseLoop::timeout_text(std::string_view what) const {
  return fmt::format("timed out after {} ms waiting for the audio server to {}", timeout_.count(), what);
}

}  // namespace quorvane::platform::pulse
