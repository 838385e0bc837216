#include "engine/audio/sidecar/prewarm_slot.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "common/poison_mutex.hpp"
#include "common/thread.hpp"

namespace quorvane::engine {
namespace {

constexpr float kThresholdTolerance = 1e-4f;

// Never destroyed: a prewarm thread may still run while the process exits,
// and a parked child then simply sees the end of its input.
PoisonMutex<std::optional<WarmSidecar>>& slot() {
  static auto* const s = new PoisonMutex<std::optional<WarmSidecar>>;
  return *s;
}

std::atomic<bool> g_in_flight{false};

std::mutex& spawn_hook_mutex() {
  static auto* const m = new std::mutex;
  return *m;
}
std::function<std::expected<WarmSidecar, TransformBuildError>()>& spawn_hook() {
  static auto* const hook = new std::function<std::expected<WarmSidecar, TransformBuildError>()>;
  return *hook;
}

std::expected<WarmSidecar, TransformBuildError> spawn_for_prewarm() {
  std::function<std::expected<WarmSidecar, TransformBuildError>()> hook;
  {
    std::lock_guard lock(spawn_hook_mutex());
    hook = spawn_hook();
  }
  return hook ? hook() : spawn_prewarm_sidecar();
}

// "chunk_ms=480, vad=true, threshold=0.500, accel=0"
std::string settings_text(const PrewarmSettings& s) {
  return fmt::format("chunk_ms={}, vad={}, threshold={:.3f}, accel={}", s.chunk_ms, s.vad_enabled, s.vad_threshold,
                     s.acceleration_mode);
}

bool fits(const PrewarmSettings& parked, const PrewarmSettings& now) {
  // A NaN difference fails the comparison.
  return parked.vad_enabled == now.vad_enabled && parked.chunk_ms == now.chunk_ms &&
         std::fabs(parked.vad_threshold - now.vad_threshold) < kThresholdTolerance &&
         parked.acceleration_mode == now.acceleration_mode;
}

}  // namespace

void arm_prewarm() {
  if (g_in_flight.exchange(true)) return;  // an attempt is under way
  {
    auto parked = slot().lock();
    if (parked && (*parked)->has_value()) {
      g_in_flight.store(false, std::memory_order_release);
      return;
    }
  }
  if (auto started = spawn_detached_thread("quorvane-prewarm", prewarm_thread_main); !started) {
    diag::linef("spawn quorvane-prewarm thread: {}", started.error());
    std::abort();
  }
}

void prewarm_thread_main() {
  auto spawned = spawn_for_prewarm();
  if (!spawned) {
    diag::linef("[quorvane] prewarm: spawn failed; falling back to cold spawn at Start. Reason: {}",
                spawned.error().debug_text());
  } else {
    std::optional<WarmSidecar> unused;  // released after the lock
    {
      auto parked = slot().lock();
      if (!parked || (*parked)->has_value()) {
        unused = std::move(*spawned);  // a parked sidecar is never overwritten
      } else {
        const PrewarmSettings& s = spawned->settings;
        diag::linef("[quorvane] prewarm: sidecar handles parked (chunk_ms={}, vad={}, threshold={:.3f})", s.chunk_ms,
                    s.vad_enabled, s.vad_threshold);
        **parked = std::move(*spawned);
      }
    }
  }
  g_in_flight.store(false, std::memory_order_release);
}

std::optional<WarmSidecar> take_warm_sidecar() {
  const PrewarmSettings now = current_prewarm_settings(engine_settings());
  std::optional<WarmSidecar> taken;
  {
    auto parked = slot().lock();
    if (!parked) return std::nullopt;
    taken = std::move(**parked);
    (*parked)->reset();
  }
  if (!taken) return std::nullopt;
  if (fits(taken->settings, now)) return taken;
  diag::linef("[quorvane] prewarm: discarding warm sidecar — settings drifted (had {}; now {})",
              settings_text(taken->settings), settings_text(now));
  taken.reset();
  arm_prewarm();
  return std::nullopt;
}

bool prewarm_in_flight() { return g_in_flight.load(std::memory_order_acquire); }

bool warm_sidecar_parked() {
  auto parked = slot().lock();
  return parked && (*parked)->has_value();
}

void reset_prewarm_slot_for_test() {
  std::optional<WarmSidecar> released;
  slot().clear_poison_for_test();
  auto parked = slot().lock();
  if (parked) {
    released = std::move(**parked);
    (*parked)->reset();
  }
}

void poison_prewarm_slot_for_test() { slot().poison_for_test(); }

void set_prewarm_spawn_for_test(std::function<std::expected<WarmSidecar, TransformBuildError>()> spawn) {
  std::lock_guard lock(spawn_hook_mutex());
  spawn_hook() = std::move(spawn);
}

}  // namespace quorvane::engine
