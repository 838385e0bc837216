#pragma once
// Where the application keeps its data: the per-user local application data
// folder joined with the application identifier. On Linux
// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Tests point
// XDG_DATA_HOME at a temporary folder.
#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::platform {

// The application identifier (a setting of the application configuration).
inline constexpr const char* kAppIdentifier = "com.quorvane.desktop";

struct PathError {
  std::string text;  // "unknown path" when the data folder cannot be found
};

// The application data folder; neither created nor checked.
std::expected<std::filesystem::path, PathError> app_local_data_dir();

}  // namespace quorvane::platform
