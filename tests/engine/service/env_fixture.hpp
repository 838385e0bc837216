/*
 * Builds an environment lookup that owns its map of scripted values and answers nullopt for a name
 * it lacks, without consulting the process environment.
 */
#pragma once
// A scripted environment for the service's configuration.
#include <map>
#include <optional>
#include <string>

#include "engine/service/supervisor_config.hpp"

namespace quorvane::engine::testing {

inline EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    if (auto it = values.find(std::string(name)); it != values.end()) return it->second;
    return std::nullopt;
  };
}

}  // namespace quorvane::engine::testing
