#pragma once
// The sidecar statistics are one instance for the whole process, fed by every
// sidecar's error-stream forwarder. A test case that counts lines through a
// real forwarder starts and ends with every counter at 0.
#include "engine/audio/sidecar/sidecar_stats.hpp"

namespace quorvane::engine::testing {

inline void reset_sidecar_stats() {
  SidecarStats& stats = sidecar_stats();
  stats.drop_events.store(0);
  stats.dropped_ms_total.store(0);
  stats.dropped_ms_max.store(0);
  stats.consecutive_excess.store(0);
}

}  // namespace quorvane::engine::testing
