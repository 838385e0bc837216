#pragma once
// The pool on which command tasks run. It starts a new worker whenever a task
// arrives and no worker is free (up to a generous cap), so tasks that block
// for a long time (downloads, engine starts) never hold back a later one such
// as an engine stop. Idle workers wait for the next task.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::app {

class WorkerPool {
 public:
  // `thread_name` names every worker (Linux shows its first 15 bytes).
  explicit WorkerPool(std::string thread_name, size_t max_workers = 128);
  // Runs every queued task to its end, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `task` must not throw (callers catch); it runs on a worker thread, or on
  // the caller's thread when no worker can be started at all.
  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();
  size_t worker_count();

 private:
  void worker_loop();

  const std::string thread_name_;
  const size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  size_t waiting_ = 0;      // workers waiting for a task
  size_t unfinished_ = 0;   // tasks queued or running
  bool stopping_ = false;
};

}  // namespace quorvane::app
