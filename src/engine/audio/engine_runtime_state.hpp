#pragma once
// The engine's status as the audio thread records it: stopped, running, or
// failed with a message. Only the audio thread changes it.
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::engine {

// A run that ended because its device left the audio server, or the server
// itself went away: starting again cannot help until the user acts (picks
// another device, makes the cable again) or the server is back.
struct LostDevice {
  enum class Role : uint8_t { Input, Output, Server };
  Role role = Role::Output;
  std::string device_id;  // empty for the server
  std::string label;      // the device's name when the run opened it; empty for the server
  bool operator==(const LostDevice&) const = default;
};

struct EngineRuntimeState {
  enum Kind { Stopped, Running, Failed };
  Kind kind = Stopped;
  std::string message;              // Failed only
  std::optional<LostDevice> lost;   // Failed only: what left, when that ended the run

  static EngineRuntimeState stopped() { return {}; }
  static EngineRuntimeState running() { return {Running, {}, std::nullopt}; }
  static EngineRuntimeState failed(std::string message, std::optional<LostDevice> lost = std::nullopt) {
    return {Failed, std::move(message), std::move(lost)};
  }
  bool operator==(const EngineRuntimeState&) const = default;
};

}  // namespace quorvane::engine
