/*
 * Builds the data path from the environment alone; a relative XDG_DATA_HOME such as "data" is
 * ignored in favour of HOME, and an unset or empty HOME is an error.
 */
#include "platform/paths/app_paths.hpp"

#include <cstdlib>

namespace quorvane::platform {

std::expected<std::filesystem::path, PathError> app_local_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(PathError{"unknown path"});
  return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

}  // namespace quorvane::platform
