#pragma once
// The engine's status as the audio thread records it: stopped, running, or
// failed with a message. Only the audio thread changes it.
#include <string>

namespace quorvane::engine {

struct EngineRuntimeState {
  enum Kind { Stopped, Running, Failed };
  Kind kind = Stopped;
  std::string message;  // Failed only

  static EngineRuntimeState stopped() { return {}; }
  static EngineRuntimeState running() { return {Running, {}}; }
  static EngineRuntimeState failed(std::string message) { return {Failed, std::move(message)}; }
  bool operator==(const EngineRuntimeState&) const = default;
};

}  // namespace quorvane::engine
