/*
 * Turns a recognised line into updates of process-wide atomics, or of the acceleration text, which
 * has its own lock in the engine settings. Each counter changes separately, so a reader may see
 * the new event count before the matching total.
 */
#include "engine/audio/sidecar/sidecar_stats.hpp"

#include <string>

#include "engine/audio/sidecar/stat_line.hpp"
#include "engine/settings/engine_settings.hpp"

namespace quorvane::engine {

SidecarStats& sidecar_stats() {
  static SidecarStats stats;
  return stats;
}

void apply_stat_line(std::string_view line) {
  using namespace sidecar_stat;
  auto stat = find_stat(line);
  if (!stat) return;
  SidecarStats& stats = sidecar_stats();
  switch (stat->key) {
    case StatKey::Drop: {
      // Counted before the value is parsed, whether or not it parses.
      stats.drop_events.fetch_add(1);
      auto value = parse_stat_u32(stat->value);
      if (!value) return;
      stats.dropped_ms_total.fetch_add(*value);  // wraps
      // A failed exchange reloads `seen`, so a larger maximum stored by another forwarder
      // meanwhile is kept.
      uint32_t seen = stats.dropped_ms_max.load();
      while (*value > seen && !stats.dropped_ms_max.compare_exchange_weak(seen, *value)) {
      }
      return;
    }
    case StatKey::Excess: {
      auto value = parse_stat_u32(stat->value);
      if (!value) return;
      // Values of 250, 300 and 150 ms take the streak to 1, 2 and back to 0.
      if (*value < 200) {
        stats.consecutive_excess.store(0);
      } else {
        stats.consecutive_excess.fetch_add(1);
      }
      return;
    }
    case StatKey::Acceleration: {
      if (stat->value.empty()) return;
      if (auto info = engine_settings().acceleration_info.lock()) **info = std::string(stat->value);
      return;
    }
  }
}

}  // namespace quorvane::engine
