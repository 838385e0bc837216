#pragma once
// The command `set_voice_mod` while the engine may be running: between two
// imported voice models the change is queued for the running sidecar (a hot
// swap); otherwise the engine restarts in the background on the short-lived
// thread `quorvane-live-mod-swap`, which tells the page with
// "qm-engine-swap-complete". The command answers once the decision is made
// and never waits for a restart.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "engine/service/engine_service.hpp"

namespace quorvane::engine {

// The answer to clearing the voice of a running engine.
inline constexpr std::string_view kClearWhileRunning =
    "stop the engine before clearing its voice: without one the microphone would reach the output unprocessed";

// Success, or the text the page receives (an engine error's display text, or
// "failed to spawn live-swap thread: {}"). While the engine runs, clearing the
// voice and a voice that cannot run are refused and the running voice stays.
std::expected<void, std::string> set_voice_mod_live(const std::shared_ptr<EngineService>& service,
                                                    const std::shared_ptr<EventSink>& sink,
                                                    std::optional<std::string> voice_mod_id);

// Body of the restart thread: one stop, one start, one event. The thread
// holds the service, so it never outlives it.
void live_mod_swap_restart(std::shared_ptr<EngineService> service, std::shared_ptr<EventSink> sink);

// Tests: restart threads started and not yet ended (they drop the service
// before they count themselves out).
size_t live_mod_swap_restarts_in_flight();

}  // namespace quorvane::engine
