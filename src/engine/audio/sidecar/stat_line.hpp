#pragma once
// Recognises the statistics lines that a sidecar writes to its error stream.
// Kept free of other code so the fuzz target can build it alone.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::engine::sidecar_stat {

inline constexpr std::string_view kDropKey = "STAT input_backlog_drop_ms=";
inline constexpr std::string_view kExcessKey = "STAT input_backlog_excess_ms=";
inline constexpr std::string_view kAccelerationKey = "STAT acceleration=";

enum class StatKey { Drop, Excess, Acceleration };

struct StatLine {
  StatKey key;
  std::string_view value;  // the rest of the line after the key, trimmed
};

// The first key found, in the order drop, excess, acceleration (each searched
// anywhere in the line); nothing for a line without a key.
std::optional<StatLine> find_stat(std::string_view line);

// Unsigned 32-bit decimal: an optional "+", then digits only, no overflow.
std::optional<uint32_t> parse_stat_u32(std::string_view value);

}  // namespace quorvane::engine::sidecar_stat
