#pragma once
// The supervisor's settings, read once from the environment when the engine
// service is built. A value that is absent or does not parse keeps its
// default, silently; no range is imposed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::engine {

// Reads one environment variable: its raw bytes, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
std::optional<std::string> process_env(std::string_view name);

struct SupervisorConfig {
  uint64_t hang_ms = 5000;
  uint64_t startup_grace_ms = 8000;
  float quiet_rms = 0.01f;
  float loud_rms = 0.05f;
  bool output_sanity = false;
  uint64_t halt_window_ms = 60000;  // fixed
  uint32_t sanity_polls = 12;       // fixed
  uint32_t halt_after = 5;          // fixed
  bool operator==(const SupervisorConfig&) const = default;
};

// QUORVANE_SUPERVISOR_HANG_MS, _STARTUP_GRACE_MS, _QUIET_RMS, _LOUD_RMS,
// _OUTPUT_SANITY over the defaults.
SupervisorConfig read_supervisor_config(const EnvLookup& env);

// "[quorvane] supervisor spawned (hang_ms=5000, ...)", printed before the
// supervisor thread starts.
std::string supervisor_startup_line(const SupervisorConfig& config);

// Parsing rules of the variables (values are trimmed of Unicode white space):
// an unsigned 64-bit decimal with an optional single '+';
std::optional<uint64_t> parse_env_u64(std::string_view value);
// a 32-bit float in decimal notation, or inf/infinity/NaN in any case;
std::optional<float> parse_env_f32(std::string_view value);
// "1", "on", "yes" or "true" in any case switch on; anything else is off.
bool parse_env_switch(std::string_view value);

}  // namespace quorvane::engine
