#pragma once
// What an engine command body answers: one JSON value (null when there is
// none) or one error string, the display text of the error.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/api/engine_error.hpp"

namespace quorvane::engine::commands {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

template <typename T>
CommandResult null_or_error(const std::expected<T, EngineError>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().display());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace quorvane::engine::commands
