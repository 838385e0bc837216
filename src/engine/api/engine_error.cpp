/*
 * Renders an engine error by its kind in two forms. display passes the message on whole and
 * unescaped, while diagnostic puts it through debug_quoted, which escapes and bounds it.
 */
#include "engine/api/engine_error.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace quorvane::engine {

std::string EngineError::display() const {
  switch (kind) {
    case Kind::InvalidInput: return message;
    case Kind::StatePoisoned: return "engine state poisoned";
    case Kind::BackendFailure: return fmt::format("engine backend failure: {}", message);
  }
  // Reached only if kind holds a value outside the enumerators.
  return message;
}

std::string EngineError::diagnostic() const {
  switch (kind) {
    case Kind::InvalidInput: return fmt::format("InvalidInput({})", debug_quoted(message, kQuotedMessageLimit));
    case Kind::StatePoisoned: return "StatePoisoned";
    case Kind::BackendFailure: return fmt::format("BackendFailure({})", debug_quoted(message, kQuotedMessageLimit));
  }
  return message;
}

}  // namespace quorvane::engine
