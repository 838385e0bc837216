/*
 * Changes the selected voice while the engine may be running, by the cheapest route that works.
 * The request is checked and stored first; a stopped engine needs no more, a running one is
 * hot-swapped if its previous voice was an imported one, and otherwise a detached thread stops and
 * starts it. Callers learn of a refusal from the return value, but the outcome of a restart comes
 * later through the event sink.
 */
#include "engine/service/live_mod_swap.hpp"

#include <atomic>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"

namespace quorvane::engine {
namespace {

std::atomic<size_t> g_restarts_in_flight{0};

std::string optional_id_diagnostic(const std::optional<std::string>& id) {
  return id ? "Some(" + debug_quoted(*id) + ")" : std::string("None");
}

// Success means only that the thread was launched. The count goes up before the launch, so a
// caller that looks right after the return cannot miss a restart still under way; a failed launch
// takes it back.
std::expected<void, std::string> restart_in_background(const std::shared_ptr<EngineService>& service,
                                                       const std::shared_ptr<EventSink>& sink) {
  g_restarts_in_flight.fetch_add(1);
  // The captured copies keep the service and sink alive after the caller has gone. The lambda is
  // mutable so that both can be moved on, which lets the restart drop the thread's reference to
  // the service before it sends the event.
  auto spawned = spawn_detached_thread("quorvane-live-mod-swap", [service, sink]() mutable {
    live_mod_swap_restart(std::move(service), std::move(sink));
    g_restarts_in_flight.fetch_sub(1);
  });
  if (!spawned) {
    g_restarts_in_flight.fetch_sub(1);
    return std::unexpected("failed to spawn live-swap thread: " + spawned.error());
  }
  return {};
}

}  // namespace

size_t live_mod_swap_restarts_in_flight() { return g_restarts_in_flight.load(); }

std::expected<void, std::string> set_voice_mod_live(const std::shared_ptr<EngineService>& service,
                                                    const std::shared_ptr<EventSink>& sink,
                                                    std::optional<std::string> voice_mod_id) {
  // Both read before anything changes.
  const bool was_running = service->is_running();
  // Must be read before set_voice_mod replaces the selection, since the route depends on the voice
  // being left, not on the new one.
  const std::optional<std::string> previous = service->current_voice_mod();

  // A running engine keeps its voice unless the new one can run: a restart
  // into no voice, or into one that cannot start, would leave the microphone
  // unprocessed on the output or end the run.
  if (was_running) {
    if (!voice_mod_id) return std::unexpected(std::string(kClearWhileRunning));
    if (auto runnable = service->check_runnable(*voice_mod_id); !runnable) {
      diag::linef("[quorvane] live mod swap: `{}` cannot run; the running voice stays ({})", *voice_mod_id,
                  runnable.error().diagnostic());
      return std::unexpected(runnable.error().display());
    }
  }

  // From here on the new voice is the selection, and a restart picks it up because start reads the
  // selection afresh.
  if (auto selected = service->set_voice_mod(voice_mod_id); !selected) {
    return std::unexpected(selected.error().display());
  }
  if (!was_running) return {};

  // Going from one imported voice to another tries the hot swap; coming from passthrough or a
  // built-in voice restarts. A poisoned state lock also reads as not imported and leads here.
  if (!previous || !service->is_imported_voice_mod(*previous)) {
    diag::linef(
        "[quorvane] live mod swap: previous transform ({}) was non-sidecar; hot-swap cannot reach the audio thread, "
        "falling back to restart",
        optional_id_diagnostic(previous));
    return restart_in_background(service, sink);
  }
  if (voice_mod_id) {
    // A refused hot swap is logged, not returned: the restart below still brings in the new voice.
    if (auto swapped = service->hot_swap_voice_mod(*voice_mod_id); swapped) {
      diag::linef("[quorvane] live mod swap: hot swap queued for `{}`", safe_quote(*voice_mod_id));
      return {};
    } else {
      diag::linef("[quorvane] live mod swap: hot swap unavailable ({}); falling back to restart",
                  swapped.error().diagnostic());
    }
  }
  return restart_in_background(service, sink);
}

// Blocks for a whole stop and start, so it runs on its own thread. A failed stop is only logged
// and the start is still tried; the event reports the result of the start alone.
void live_mod_swap_restart(std::shared_ptr<EngineService> service, std::shared_ptr<EventSink> sink) {
  diag::line("[quorvane] live mod swap: restarting engine in background");
  if (auto stopped = service->stop(); !stopped) {
    diag::linef("[quorvane] live mod swap: stop failed: {}", stopped.error().diagnostic());
  }
  auto started = service->start();
  service.reset();  // the event is not sent on behalf of a service kept alive
  nlohmann::ordered_json payload;
  if (started) {
    diag::line("[quorvane] live mod swap: restart complete");
    payload = {{"message", nullptr}, {"success", true}};
  } else {
    diag::linef("[quorvane] live mod swap: start failed: {}", started.error().diagnostic());
    payload = {{"message", started.error().display()}, {"success", false}};
  }
  // Without a sink the result goes to the log only.
  if (sink) sink->emit("qm-engine-swap-complete", payload);
}

}  // namespace quorvane::engine
