#pragma once
// A small bounded queue between the worker's reader thread and the clip job.
// The reader waits while it is full, so a worker that floods frames cannot
// exhaust memory; closing either end wakes the other. Control code only.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace quorvane::studio {

template <typename T>
class BoundedQueue {
 public:
  enum class Status { Value, Closed, TimedOut };
  struct Popped {
    Status status;
    std::optional<T> value;
  };

  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // Waits for room; false (value dropped) once the receiver is gone.
  bool push(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  // The next value; Closed once the sender is gone and the queue is empty;
  // TimedOut when nothing came within `timeout`.
  template <typename Rep, typename Period>
  Popped pop_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    bool ready = changed_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_closed_; });
    if (!ready) return {Status::TimedOut, std::nullopt};
    if (queue_.empty()) return {Status::Closed, std::nullopt};
    T value = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return {Status::Value, std::move(value)};
  }

  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    changed_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
    changed_.notify_all();
  }

  bool sender_closed() const {
    std::lock_guard lock(mutex_);
    return sender_closed_;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace quorvane::studio
