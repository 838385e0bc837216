/*
 * Looks for a known key in a line and reads its number without allocating. The value found is a
 * view into the caller's line, so that line must outlive it.
 */
#include "engine/audio/sidecar/stat_line.hpp"

namespace quorvane::engine::sidecar_stat {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<StatLine> find_stat(std::string_view line) {
  for (auto [key, name] : {std::pair{StatKey::Drop, kDropKey}, std::pair{StatKey::Excess, kExcessKey},
                           std::pair{StatKey::Acceleration, kAccelerationKey}}) {
    auto at = line.find(name);
    // The value runs to the end of the line: "120 late" stays whole here and is then refused by
    // parse_stat_u32.
    if (at != std::string_view::npos) return StatLine{key, trim_ascii(line.substr(at + name.size()))};
  }
  return std::nullopt;
}

std::optional<uint32_t> parse_stat_u32(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    result = result * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit sum cannot overflow; 4294967295 passes and
    // 4294967296 does not.
    if (result > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(result);
}

}  // namespace quorvane::engine::sidecar_stat
