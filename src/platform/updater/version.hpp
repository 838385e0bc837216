#pragma once
// Release versions (semantic versioning 2.0: MAJOR.MINOR.PATCH[-pre][+build])
// and their precedence; build metadata takes no part in it.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform::updater {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // empty: a release
};

// None unless `text` is a valid version (a leading "v" is accepted).
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace quorvane::platform::updater
