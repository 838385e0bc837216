#include "app/worker_pool.hpp"

#include <utility>

#include "common/diag.hpp"
#include "common/thread.hpp"

namespace quorvane::app {

WorkerPool::WorkerPool(std::string thread_name, size_t max_workers)
    : thread_name_(std::move(thread_name)), max_workers_(max_workers == 0 ? 1 : max_workers) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  ++unfinished_;
  // Queued tasks beyond the waiting workers need a worker of their own.
  if (waiting_ < queue_.size() && workers_.size() < max_workers_) {
    auto worker = spawn_named_thread(thread_name_, [this] { worker_loop(); });
    if (worker) {
      workers_.push_back(std::move(*worker));
    } else if (workers_.empty()) {
      // No worker at all: run it here rather than leave the call unanswered.
      diag::linef("[quorvane] command worker could not start: {}; running the task inline", worker.error());
      std::function<void()> inline_task = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      inline_task();
      lock.lock();
      if (--unfinished_ == 0) idle_.notify_all();
      return;
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // drop captured state before the task counts as finished
    lock.lock();
    if (--unfinished_ == 0) idle_.notify_all();
  }
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return unfinished_ == 0; });
}

size_t WorkerPool::worker_count() {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace quorvane::app
