#pragma once
// The process-wide slot that keeps at most one warm sidecar ready, and the
// thread `quorvane-prewarm` that fills it. Arming runs on the shell's thread,
// on whatever thread stops the engine and on the audio thread (through the
// take); the slot lock is held only for short checks and moves, never across
// the spawn or the release of a child.
#include <expected>
#include <functional>
#include <optional>

#include "engine/audio/sidecar/warm_sidecar.hpp"

namespace quorvane::engine {

// Makes sure a warm sidecar will be waiting: starts one detached prewarm
// thread unless one is under way or a sidecar is parked. Never fails towards
// its caller (the process ends with "spawn quorvane-prewarm thread" if the
// thread cannot be started).
void arm_prewarm();

// The parked sidecar if it still fits what a spawn would use now (chunk
// after the CPU floor, gate switch, gate threshold within 1e-4, acceleration
// mode); otherwise none, and a drifted one is released and a new prewarm
// armed.
std::optional<WarmSidecar> take_warm_sidecar();

// Body of `quorvane-prewarm`: one spawn attempt, parked unless the slot is
// full.
void prewarm_thread_main();

// Tests.
bool prewarm_in_flight();
bool warm_sidecar_parked();
// Releases any parked sidecar and clears a poisoned slot.
void reset_prewarm_slot_for_test();
void poison_prewarm_slot_for_test();
// Runs instead of spawning in the next prewarm threads while set (lets a test
// hold an attempt in flight); null: spawn for real.
void set_prewarm_spawn_for_test(std::function<std::expected<WarmSidecar, TransformBuildError>()> spawn);

}  // namespace quorvane::engine
