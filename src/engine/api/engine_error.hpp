#pragma once
// The engine service's error, as every engine command answers it.
#include <string>

namespace quorvane::engine {

struct EngineError {
  enum class Kind { InvalidInput, StatePoisoned, BackendFailure };
  Kind kind;
  std::string message;  // empty for StatePoisoned

  static EngineError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message)}; }
  static EngineError state_poisoned() { return {Kind::StatePoisoned, {}}; }
  static EngineError backend_failure(std::string message) { return {Kind::BackendFailure, std::move(message)}; }

  // What the page sees: the message itself, "engine state poisoned",
  // "engine backend failure: {}".
  std::string display() const;
  // Diagnostic form: InvalidInput("..."), StatePoisoned, BackendFailure("...").
  std::string diagnostic() const;
  bool operator==(const EngineError&) const = default;
};

}  // namespace quorvane::engine
