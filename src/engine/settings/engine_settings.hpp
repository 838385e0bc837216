#pragma once
// Process-wide engine settings. Every field but the acceleration text is one
// atomic value: the device callbacks and the transform thread read them per
// buffer or per block without a lock; the commands write them.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/atomic_f32.hpp"
#include "common/poison_mutex.hpp"

namespace quorvane::engine {

struct EngineSettings {
  std::atomic<bool> vad_gate_enabled{true};
  AtomicF32 vad_threshold{0.5f};                       // 0.05 ..= 0.95
  std::atomic<uint8_t> noise_suppression_level{1};     // 0 light, 1 standard, 2 aggressive
  std::atomic<uint8_t> acceleration_mode{0};           // 0 auto, 1 directml, 2 cpu
  std::atomic<uint32_t> chunk_size_override_ms{0};     // 0 or 240 ..= 2000
  std::atomic<uint64_t> chunk_size_changed_at_ms{0};   // 0: never
  std::atomic<bool> auto_adjust_enabled{true};
  AtomicF32 input_gate_threshold_db{-std::numeric_limits<float>::infinity()};   // -inf: off
  AtomicF32 output_gate_threshold_db{-std::numeric_limits<float>::infinity()};  // -inf: off
  std::atomic<bool> muted{false};
  std::atomic<bool> ptt_mode_enabled{false};
  std::atomic<bool> ptt_key_held{false};
  std::atomic<uint32_t> pending_adjust_to_ms{0};       // 0: nothing pending
  std::atomic<uint8_t> pending_adjust_direction{0};    // 1 up, 2 down
  PoisonMutex<std::optional<std::string>> acceleration_info;
};

// The one instance of the process.
EngineSettings& engine_settings();

}  // namespace quorvane::engine
