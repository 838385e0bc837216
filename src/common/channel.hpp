#pragma once
// Multi-producer single-consumer channel, unbounded, with Rust-like ends:
// sending fails once the receiver is gone; receiving ends (nullopt) once every
// sender is gone and the queue is empty. A one-shot reply channel is a channel
// on which the requester waits for one message.
// Control code only: sending allocates.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane {

template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks for the next value; nullopt once every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // Waits at most `timeout`; nullopt on time-out or disconnection.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // True when every sender is gone and nothing is queued.
  bool disconnected() {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
struct ChannelPair {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <typename T>
ChannelPair<T> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return ChannelPair<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quorvane
