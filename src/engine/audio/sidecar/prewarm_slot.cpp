/*
 * Keeps one started sidecar in reserve so that a start can skip the spawn. arm() claims the
 * in_flight flag and starts a thread; attempt() spawns, parks the result and clears the flag;
 * take() empties the slot and hands the sidecar over only if its settings still match. The slot
 * has its own lock, while the atomic flag limits arming to one attempt at a time. A failed spawn
 * is logged and not retried until something arms again.
 */
#include "engine/audio/sidecar/prewarm_slot.hpp"

#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "common/poison_mutex.hpp"
#include "common/thread.hpp"

namespace quorvane::engine {

struct PrewarmSlot::Shared {
  explicit Shared(Spawn spawn) : spawn(std::move(spawn)) {}
  const Spawn spawn;
  PoisonMutex<std::optional<WarmSidecar>> slot;
  std::atomic<bool> in_flight{false};
};

namespace {

constexpr float kThresholdTolerance = 1e-4f;

// "chunk_ms=480, vad=true, threshold=0.500, accel=0"
std::string settings_text(const PrewarmSettings& s) {
  return fmt::format("chunk_ms={}, vad={}, threshold={:.3f}, accel={}", s.chunk_ms, s.vad_enabled, s.vad_threshold,
                     s.acceleration_mode);
}

// Against a parked threshold of 0.5, 0.50005 still fits and 0.5002 does not.
bool fits(const PrewarmSettings& parked, const PrewarmSettings& now) {
  // A NaN difference fails the comparison.
  return parked.vad_enabled == now.vad_enabled && parked.chunk_ms == now.chunk_ms &&
         std::fabs(parked.vad_threshold - now.vad_threshold) < kThresholdTolerance &&
         parked.acceleration_mode == now.acceleration_mode;
}

}  // namespace

PrewarmSlot::PrewarmSlot(Spawn spawn) : shared_(std::make_shared<Shared>(std::move(spawn))) {}

void PrewarmSlot::arm() { arm(shared_); }

void PrewarmSlot::arm(const std::shared_ptr<Shared>& shared) {
  // The flag is claimed before the slot is checked, so of two simultaneous callers only one goes
  // on. The early return below must therefore give it back, or no later arm would start anything.
  if (shared->in_flight.exchange(true)) return;  // an attempt is under way
  {
    auto parked = shared->slot.lock();
    if (parked && (*parked)->has_value()) {
      shared->in_flight.store(false, std::memory_order_release);
      return;
    }
  }
  // The lambda holds its own shared_ptr, which keeps the state alive if the slot object goes
  // first.
  auto started = spawn_detached_thread("quorvane-prewarm", [shared] { attempt(*shared); });
  if (!started) {
    diag::abort_with(fmt::format("spawn quorvane-prewarm thread: {}", started.error()));
  }
}

void PrewarmSlot::run_attempt() { attempt(*shared_); }

void PrewarmSlot::attempt(Shared& shared) {
  // Cleared however the attempt ends, so a later arm can start another.
  struct ClearInFlight {
    std::atomic<bool>& flag;
    ~ClearInFlight() { flag.store(false, std::memory_order_release); }
  } clear{shared.in_flight};

  auto spawned = shared.spawn();
  if (!spawned) {
    diag::linef("[quorvane] prewarm: spawn failed; falling back to cold spawn at Start. Reason: {}",
                spawned.error().debug_text());
    return;
  }
  // Declared before the lock so that it is destroyed after it: releasing a child can take time,
  // and other threads must not wait on the slot meanwhile.
  std::optional<WarmSidecar> unused;  // released after the lock
  auto parked = shared.slot.lock();
  if (!parked || (*parked)->has_value()) {
    unused = std::move(*spawned);  // a parked sidecar is never overwritten
    return;
  }
  // This reference points into the spawned sidecar, so the line is logged before the move.
  const PrewarmSettings& s = spawned->settings;
  diag::linef("[quorvane] prewarm: sidecar handles parked (chunk_ms={}, vad={}, threshold={:.3f})", s.chunk_ms,
              s.vad_enabled, s.vad_threshold);
  **parked = std::move(*spawned);
}

// An empty slot or a failed lock answers none without arming; only a drifted sidecar triggers a
// new attempt.
std::optional<WarmSidecar> PrewarmSlot::take() {
  const PrewarmSettings now = current_prewarm_settings(engine_settings());
  std::optional<WarmSidecar> taken;
  {
    auto parked = shared_->slot.lock();
    if (!parked) return std::nullopt;
    // Moving out of an optional leaves it engaged, so the reset that follows is what makes the
    // slot count as empty.
    taken = std::move(**parked);
    (*parked)->reset();
  }
  if (!taken) return std::nullopt;
  if (fits(taken->settings, now)) return taken;
  diag::linef("[quorvane] prewarm: discarding warm sidecar — settings drifted (had {}; now {})",
              settings_text(taken->settings), settings_text(now));
  // The drifted child is released, outside the lock, before its replacement is armed.
  taken.reset();
  arm(shared_);
  return std::nullopt;
}

bool PrewarmSlot::attempt_in_flight() const { return shared_->in_flight.load(std::memory_order_acquire); }

bool PrewarmSlot::parked() const {
  auto parked = shared_->slot.lock();
  return parked && (*parked)->has_value();
}

PrewarmSlot& prewarm_slot() {
  static auto* const slot = new PrewarmSlot;
  return *slot;
}

void arm_prewarm() { prewarm_slot().arm(); }

}  // namespace quorvane::engine
