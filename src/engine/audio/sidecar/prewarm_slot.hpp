#pragma once
// A slot that keeps at most one warm sidecar ready, and the thread
// `quorvane-prewarm` that fills it. Arming runs on the shell's thread, on
// whatever thread stops the engine and on the audio thread (through the
// take); the slot lock is held only for short checks and moves, never across
// the spawn or the release of a child.
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "engine/audio/sidecar/warm_sidecar.hpp"

namespace quorvane::engine {

class PrewarmSlot {
 public:
  using Spawn = std::function<std::expected<WarmSidecar, TransformBuildError>()>;

  // `spawn` starts one warm sidecar on the prewarm thread.
  explicit PrewarmSlot(Spawn spawn = spawn_prewarm_sidecar);
  PrewarmSlot(const PrewarmSlot&) = delete;
  PrewarmSlot& operator=(const PrewarmSlot&) = delete;

  // Makes sure a warm sidecar will be waiting: starts one detached prewarm
  // thread unless one is under way or a sidecar is parked. Never fails towards
  // its caller (the process ends with "spawn quorvane-prewarm thread" if the
  // thread cannot be started).
  void arm();

  // The parked sidecar if it still fits what a spawn would use now (chunk
  // after the CPU floor, gate switch, gate threshold within 1e-4,
  // acceleration mode); otherwise none, and a drifted one is released and a
  // new prewarm armed.
  std::optional<WarmSidecar> take();

  // One attempt as the prewarm thread makes it: one spawn, parked unless the
  // slot is full.
  void run_attempt();

  bool attempt_in_flight() const;
  bool parked() const;

 private:
  struct Shared;
  static void arm(const std::shared_ptr<Shared>& shared);
  static void attempt(Shared& shared);

  // Shared with the prewarm threads, which may outlive the slot object.
  std::shared_ptr<Shared> shared_;
};

// The application's slot. Never destroyed: a prewarm thread may still run
// while the process exits, and a parked child then simply sees the end of
// its input.
PrewarmSlot& prewarm_slot();

// prewarm_slot().arm().
void arm_prewarm();

}  // namespace quorvane::engine
