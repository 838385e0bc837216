/*
 * Turns each queued cause into one stop and one start of the engine, handled one after another on
 * a named thread. The starter moves the cause receiver out of the service and hands it to the loop
 * together with a weak reference. The loop locks that reference just for the restart, then reports
 * the outcome to the log and, if there is one, to the event sink.
 */
#include "engine/service/recovery_dispatcher.hpp"

#include "common/diag.hpp"
#include "common/thread.hpp"

namespace quorvane::engine {

void recovery_dispatcher_loop(Receiver<RecoveryCause> causes, std::weak_ptr<EngineService> service,
                              std::shared_ptr<EventSink> sink) {
  while (auto cause = causes.recv()) {
    const std::string cause_text(cause->cause_text());
    const std::string description = cause->description();
    diag::linef("[quorvane] recovery dispatcher: {} ({})", cause_text, description);

    // Locked per cause and not before `recv`: a strong reference held while waiting would keep the
    // service alive, and the loop could not end with it.
    std::shared_ptr<EngineService> engine = service.lock();
    if (!engine) return;
    auto stopped = engine->stop();  // a failed stop does not keep us from starting
    auto started = engine->start();
    // Cleared after a failed start too; left set, it would keep the supervisor waiting.
    engine->health()->recovery_pending.store(false);
    engine.reset();  // never emit on behalf of a service we keep alive

    if (started) {
      diag::linef("[quorvane] recovery dispatcher: {} recovery completed", cause_text);
    } else {
      diag::linef("[quorvane] recovery dispatcher: start failed after {} recovery: Err({}) (stop error: {})",
                  cause_text, started.error().diagnostic(),
                  stopped ? std::string("None") : "Some(" + stopped.error().diagnostic() + ")");
    }
    if (sink) {
      sink->emit("qm-engine-recovered",
                 nlohmann::ordered_json{
                     {"cause", cause_text}, {"description", description}, {"success", started.has_value()}});
    }
  }
}

std::expected<std::optional<std::thread>, std::string> start_recovery_dispatcher(
    const std::shared_ptr<EngineService>& service, std::shared_ptr<EventSink> sink, const ThreadStarter& start) {
  auto receiver = service->take_recovery_receiver();
  if (!receiver) return std::nullopt;
  // Behind a shared_ptr, so that copying the lambda copies a pointer and not the receiver.
  auto causes = std::make_shared<Receiver<RecoveryCause>>(std::move(*receiver));
  std::weak_ptr<EngineService> weak = service;
  auto thread = start("quorvane-recovery-dispatcher", [causes, weak, sink = std::move(sink)]() mutable {
    recovery_dispatcher_loop(std::move(*causes), std::move(weak), std::move(sink));
  });
  if (!thread) return std::unexpected(std::move(thread.error()));
  return std::optional<std::thread>(std::move(*thread));
}

}  // namespace quorvane::engine
