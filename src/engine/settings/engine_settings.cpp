/*
 * Builds the one settings object on the first call; concurrent first calls wait for it.
 */
#include "engine/settings/engine_settings.hpp"

namespace quorvane::engine {

EngineSettings& engine_settings() {
  static EngineSettings settings;
  return settings;
}

}  // namespace quorvane::engine
