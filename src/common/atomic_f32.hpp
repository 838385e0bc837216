#pragma once
// A 32-bit float kept as its bit pattern in an atomic word: one lock-free
// load or store, safe on the real-time path.
#include <atomic>
#include <bit>
#include <cstdint>

namespace quorvane {

class AtomicF32 {
 public:
  explicit AtomicF32(float value = 0.0f) : bits_(std::bit_cast<uint32_t>(value)) {}
  float load(std::memory_order order = std::memory_order_relaxed) const {
    return std::bit_cast<float>(bits_.load(order));
  }
  void store(float value, std::memory_order order = std::memory_order_relaxed) {
    bits_.store(std::bit_cast<uint32_t>(value), order);
  }

 private:
  std::atomic<uint32_t> bits_;
};

}  // namespace quorvane
