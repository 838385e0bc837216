#pragma once
// The audio thread's handle on the transform thread of a running engine and,
// for the sidecar kinds, on its child process. Teardown is bounded whenever a
// child is involved: the child gets 500 ms to exit after the kill and the
// transform thread 500 ms to be joined (by `quorvane-worker-joiner`); a
// transform without a child is joined directly. Control code (audio thread).
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "common/thread.hpp"
#include "engine/audio/sidecar_child_record.hpp"
#include "engine/audio/transform_loop.hpp"

namespace quorvane::engine {

inline constexpr std::chrono::milliseconds kChildExitAllowance{500};
inline constexpr std::chrono::milliseconds kJoinAllowance{500};

class EngineWorker {
 public:
  EngineWorker(EngineWorker&& other) noexcept = default;
  EngineWorker& operator=(EngineWorker&&) = delete;
  EngineWorker(const EngineWorker&) = delete;
  ~EngineWorker() { teardown(); }

  // Sets the stop flag, ends the child (bounded) and joins the thread
  // (bounded when there is a child). Runs once; later calls do nothing.
  void teardown();

 private:
  friend std::expected<EngineWorker, std::string> spawn_transform_thread(TransformLoopInputs inputs,
                                                                         ThreadStarter start);
  EngineWorker() = default;

  ThreadStarter start_;  // for the joiner

  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<BlockSignal> wake_;
  std::shared_ptr<std::thread> thread_;
  std::shared_ptr<SidecarChildRecord> child_;
};

// Starts `quorvane-transform` running run_transform_loop; `start` starts it
// and, at teardown, its joiner. The error is the system's text when the
// thread cannot be started; what `inputs` held is released then.
std::expected<EngineWorker, std::string> spawn_transform_thread(TransformLoopInputs inputs,
                                                                ThreadStarter start = spawn_named_thread);

}  // namespace quorvane::engine
