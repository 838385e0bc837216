#pragma once
// The thread `quorvane-recovery-dispatcher`: restarts the engine for every
// cause the supervisor sends and tells the page with "qm-engine-recovered".
// The supervisor only decides; the dispatcher only acts.
#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "common/channel.hpp"
#include "common/event_sink.hpp"
#include "common/thread.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/service/recovery_cause.hpp"

namespace quorvane::engine {

// Takes the recovery receiver from the service and starts the dispatcher on
// it through `start`. Nothing when the receiver was already taken (then no
// dispatcher starts); the system's error text when the thread cannot be
// started (the receiver is then gone with it). The thread holds the service
// weakly and ends once the service is gone (its supervisor's sender closes
// the channel); the application detaches it, tests join it after dropping
// the service.
std::expected<std::optional<std::thread>, std::string> start_recovery_dispatcher(
    const std::shared_ptr<EngineService>& service, std::shared_ptr<EventSink> sink,
    const ThreadStarter& start = spawn_named_thread);

// The thread's body: one stop and one start per cause, in order.
void recovery_dispatcher_loop(Receiver<RecoveryCause> causes, std::weak_ptr<EngineService> service,
                              std::shared_ptr<EventSink> sink);

}  // namespace quorvane::engine
