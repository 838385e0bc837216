#pragma once
// Diagnostic lines from real-time threads. A device callback or the transform
// thread never formats or writes a line: it posts a fixed-size record (a small
// trivially copyable payload and the function that will turn it into the
// line) into a bounded lock-free queue, and a control thread drains the queue
// and logs the lines.
//
// Real-time safety: post() is safe on device callback threads and the
// transform thread: no allocation, no lock, no waiting (a few compare-and-swap
// turns at most when producers race); a full queue counts the record as
// dropped. drain() and take_dropped() are control code; drains are serialised
// by a lock of their own that producers never touch.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

namespace quorvane {

// The largest payload a record carries.
inline constexpr size_t kRealtimePayloadBytes = 240;

template <size_t Capacity>
class RealtimeLineQueue {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");
  static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
                "posting must never take a hidden lock");

 public:
  // Constant-initialisable, so a process-wide queue exists before any thread
  // runs and is never created on a real-time thread.
  constexpr RealtimeLineQueue() = default;
  RealtimeLineQueue(const RealtimeLineQueue&) = delete;
  RealtimeLineQueue& operator=(const RealtimeLineQueue&) = delete;

  // Queues `payload` for `Format`, a function std::string(const Payload&)
  // that runs later on the draining thread. False when the queue was full.
  template <auto Format, typename Payload>
  bool post(const Payload& payload) noexcept {
    static_assert(std::is_trivially_copyable_v<Payload> && std::is_default_constructible_v<Payload>);
    static_assert(sizeof(Payload) <= kRealtimePayloadBytes, "a record's payload is small and fixed");
    return push(&format_as<Format, Payload>, &payload, sizeof(Payload));
  }

  // Turns every record queued so far into its line, oldest first, and hands
  // each to `sink`. Returns how many.
  template <typename Sink>
  size_t drain(Sink&& sink) {
    std::lock_guard lock(drain_mutex_);
    size_t drained = 0;
    for (;;) {
      Cell& cell = cells_[dequeue_ & kMask];
      // The cell is ready once its producer finished: turn = lap * Capacity + 1.
      if (cell.turn.load(std::memory_order_acquire) != (dequeue_ - (dequeue_ & kMask)) + 1) return drained;
      std::string line = cell.format(cell.payload.data());
      cell.turn.store(dequeue_ - (dequeue_ & kMask) + Capacity, std::memory_order_release);
      ++dequeue_;
      ++drained;
      sink(std::move(line));
    }
  }

  // Records dropped since the last call.
  uint64_t take_dropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

 private:
  using FormatFn = std::string (*)(const std::byte* payload);
  static constexpr size_t kMask = Capacity - 1;

  template <auto Format, typename Payload>
  static std::string format_as(const std::byte* bytes) {
    Payload payload;
    std::memcpy(&payload, bytes, sizeof(Payload));
    return Format(payload);
  }

  // A bounded multi-producer queue in the manner of D. Vyukov's: a cell's
  // turn says whose it is. For the cell at position p (lap p / Capacity) it
  // is lap * Capacity while free for the producer at p, lap * Capacity + 1
  // once filled, (lap + 1) * Capacity once drained. Zero is the first lap's
  // free state, so the queue needs no set-up.
  bool push(FormatFn format, const void* payload, size_t size) noexcept {
    size_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[position & kMask];
      const size_t turn = cell.turn.load(std::memory_order_acquire);
      const size_t lap_start = position - (position & kMask);
      if (turn == lap_start) {
        if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          cell.format = format;
          std::memcpy(cell.payload.data(), payload, size);
          cell.turn.store(lap_start + 1, std::memory_order_release);
          return true;
        }
      } else if (turn < lap_start) {  // still holds the last lap's record: full
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      } else {
        position = enqueue_.load(std::memory_order_relaxed);
      }
    }
  }

  struct alignas(64) Cell {
    std::atomic<size_t> turn{0};
    FormatFn format = nullptr;
    alignas(std::max_align_t) std::array<std::byte, kRealtimePayloadBytes> payload{};
  };

  std::array<Cell, Capacity> cells_{};
  alignas(64) std::atomic<size_t> enqueue_{0};
  alignas(64) std::atomic<uint64_t> dropped_{0};
  std::mutex drain_mutex_;
  size_t dequeue_ = 0;  // under drain_mutex_
};

}  // namespace quorvane
