#pragma once
// Lock-free single-producer single-consumer ring of 32-bit float samples.
// Real-time safe: push and pop never allocate, lock or wait. The storage is
// shared by the two ends, so either end may outlive the other. The ring
// reports how much it moved; under- and overruns are the caller's to count.
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace quorvane::engine {

namespace detail {
struct RingStorage {
  explicit RingStorage(size_t capacity) : capacity(capacity), slots(new float[capacity + 1]()) {}
  const size_t capacity;                 // usable samples
  std::unique_ptr<float[]> slots;        // capacity + 1 slots: one stays empty
  alignas(64) std::atomic<size_t> head{0};  // next slot to read (consumer)
  alignas(64) std::atomic<size_t> tail{0};  // next slot to write (producer)
};
}  // namespace detail

class RingProducer {
 public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<detail::RingStorage> s) : s_(std::move(s)) {}

  // Pushes one sample; false (sample dropped) when full.
  bool push(float sample) {
    const size_t tail = s_->tail.load(std::memory_order_relaxed);
    const size_t next = advance(tail);
    if (next == s_->head.load(std::memory_order_acquire)) return false;
    s_->slots[tail] = sample;
    s_->tail.store(next, std::memory_order_release);
    return true;
  }

  // Pushes as many samples as fit, in order; returns how many.
  size_t push_slice(std::span<const float> samples) {
    const size_t tail = s_->tail.load(std::memory_order_relaxed);
    const size_t head = s_->head.load(std::memory_order_acquire);
    const size_t n = std::min(samples.size(), free_between(head, tail));
    const size_t slot_count = s_->capacity + 1;
    size_t pos = tail;
    for (size_t i = 0; i < n; ++i) {
      s_->slots[pos] = samples[i];
      pos = pos + 1 == slot_count ? 0 : pos + 1;
    }
    s_->tail.store(pos, std::memory_order_release);
    return n;
  }

  size_t free_len() const {
    return free_between(s_->head.load(std::memory_order_acquire), s_->tail.load(std::memory_order_relaxed));
  }
  size_t capacity() const { return s_->capacity; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  size_t advance(size_t i) const { return i + 1 == s_->capacity + 1 ? 0 : i + 1; }
  size_t free_between(size_t head, size_t tail) const {
    const size_t used = tail >= head ? tail - head : tail + s_->capacity + 1 - head;
    return s_->capacity - used;
  }
  std::shared_ptr<detail::RingStorage> s_;
};

class RingConsumer {
 public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<detail::RingStorage> s) : s_(std::move(s)) {}

  // Pops one sample; false when empty.
  bool pop(float& sample) {
    const size_t head = s_->head.load(std::memory_order_relaxed);
    if (head == s_->tail.load(std::memory_order_acquire)) return false;
    sample = s_->slots[head];
    s_->head.store(head + 1 == s_->capacity + 1 ? 0 : head + 1, std::memory_order_release);
    return true;
  }

  // Pops up to out.size() samples, in order; returns how many.
  size_t pop_slice(std::span<float> out) {
    const size_t head = s_->head.load(std::memory_order_relaxed);
    const size_t tail = s_->tail.load(std::memory_order_acquire);
    const size_t n = std::min(out.size(), used_between(head, tail));
    const size_t slot_count = s_->capacity + 1;
    size_t pos = head;
    for (size_t i = 0; i < n; ++i) {
      out[i] = s_->slots[pos];
      pos = pos + 1 == slot_count ? 0 : pos + 1;
    }
    s_->head.store(pos, std::memory_order_release);
    return n;
  }

  // Drops up to `count` of the oldest samples; returns how many.
  size_t discard(size_t count) {
    const size_t head = s_->head.load(std::memory_order_relaxed);
    const size_t tail = s_->tail.load(std::memory_order_acquire);
    const size_t n = std::min(count, used_between(head, tail));
    s_->head.store((head + n) % (s_->capacity + 1), std::memory_order_release);
    return n;
  }

  size_t len() const {
    return used_between(s_->head.load(std::memory_order_relaxed), s_->tail.load(std::memory_order_acquire));
  }
  size_t capacity() const { return s_->capacity; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  size_t used_between(size_t head, size_t tail) const {
    return tail >= head ? tail - head : tail + s_->capacity + 1 - head;
  }
  std::shared_ptr<detail::RingStorage> s_;
};

struct Ring {
  RingProducer producer;
  RingConsumer consumer;
};

// Allocates; control code only.
inline Ring make_ring(size_t capacity) {
  auto storage = std::make_shared<detail::RingStorage>(capacity);
  return Ring{RingProducer(storage), RingConsumer(storage)};
}

// Samples of 100 ms at 48 kHz: the size of every engine ring.
inline constexpr size_t kEngineRingSamples = 4800;

}  // namespace quorvane::engine
