#pragma once
// Process-wide counters fed by the sidecars' statistics lines, read by the
// chunk-size auto-adjust. Written only by the error-stream forwarders; every
// field is one atomic, so readers never lock.
#include <atomic>
#include <cstdint>
#include <string_view>

namespace quorvane::engine {

struct SidecarStats {
  std::atomic<uint32_t> drop_events{0};
  std::atomic<uint32_t> dropped_ms_total{0};
  std::atomic<uint32_t> dropped_ms_max{0};
  std::atomic<uint32_t> consecutive_excess{0};
};

// The one instance of the process.
SidecarStats& sidecar_stats();

// Applies one error-stream line (already stripped of its line end): the first
// statistics key found updates the counters, or for "STAT acceleration=" with
// a non-empty value the reported acceleration text of the engine settings.
// Anything else, and a value that does not parse, changes nothing further.
void apply_stat_line(std::string_view line);

}  // namespace quorvane::engine
