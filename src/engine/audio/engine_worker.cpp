#include "engine/audio/engine_worker.hpp"

#include <exception>

#include <fmt/format.h>

#include "common/channel.hpp"
#include "common/thread.hpp"

namespace quorvane::engine {

std::expected<EngineWorker, std::string> spawn_transform_thread(TransformLoopInputs inputs, ThreadStarter start) {
  EngineWorker worker;
  worker.start_ = std::move(start);
  worker.stop_ = std::make_shared<std::atomic<bool>>(false);
  // Asked before the thread starts: the transform belongs to the thread after.
  worker.child_ = inputs.host.transform->child();
  inputs.stop = worker.stop_;
  if (!inputs.wake) inputs.wake = std::make_shared<BlockSignal>();
  worker.wake_ = inputs.wake;
  auto owned = std::make_shared<TransformLoopInputs>(std::move(inputs));
  auto thread = worker.start_("quorvane-transform", [owned]() mutable {
    const FaultReporter faults = owned->faults;
    // A transform that throws ends the run like a transform failure instead
    // of leaving a silent engine that reports itself running.
    try {
      TransformLoopInputs mine = std::move(*owned);
      owned.reset();
      run_transform_loop(std::move(mine));
    } catch (const std::exception& e) {
      faults.report(fmt::format("transform failed: {}", e.what()));
    } catch (...) {
      faults.report("transform failed: unknown exception");
    }
  });
  if (!thread) return std::unexpected(thread.error());
  worker.thread_ = std::make_shared<std::thread>(std::move(*thread));
  return worker;
}

void EngineWorker::teardown() {
  if (!stop_) return;  // moved from, or already torn down
  stop_->store(true, std::memory_order_release);
  stop_.reset();
  wake_->notify();  // a thread waiting for input sees the flag at once
  auto thread = std::move(thread_);
  if (!thread || !thread->joinable()) return;

  if (!child_) {
    // Built-in effects: the wake-up above makes the thread see the flag.
    thread->join();
    return;
  }

  child_->kill_and_reap_bounded(kChildExitAllowance);
  child_.reset();
  auto joined = make_channel<bool>();
  auto spawned = start_("quorvane-worker-joiner", [thread, signal = joined.sender]() {
    thread->join();
    (void)signal.send(true);
  });
  if (!spawned) {
    thread->detach();  // it runs on by itself
    return;
  }
  spawned->detach();
  joined.sender.reset();
  (void)joined.receiver.recv_for(kJoinAllowance);
}

}  // namespace quorvane::engine
