/*
 * Builds the supervisor's settings from environment variables and words the log line that states
 * them. A lookup function supplies the raw text, and a strict parser for each type decodes it. A
 * number that is unset, not valid UTF-8 or malformed leaves the default in place, whereas the
 * switch reads unknown words as off.
 */
#include "engine/service/supervisor_config.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/float_text.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"

namespace quorvane::engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lowers `a` alone, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) { return to_lower_ascii(a) == b; }

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool is_decimal_float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the dot is enough: "5." and ".5" pass, "." and "+" do not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

// Copies both ways: `getenv` needs a terminated name, which a view does not promise, and its
// result may not survive a later change of the environment.
std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<uint64_t> parse_env_u64(std::string_view value) {
  std::string_view s = trim_unicode(value);
  // One plus sign is dropped, so "+5" gives 5; "++5" and "-5" then fail the digit test.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t result = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. At
    // 1844674407370955161 a next digit of 5 just fits the maximum, while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

std::optional<float> parse_env_f32(std::string_view value) {
  const std::string_view s = trim_unicode(value);
  // The sign is stripped from `word` for the named values; the number check below reads `s` with
  // its sign.
  std::string_view word = s;
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_case(word, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // Checked first because `strtof` alone would accept hexadecimal and stop quietly at trailing
  // text, reading "1.5x" as 1.5.
  if (!is_decimal_float(s)) return std::nullopt;
  // strtof rounds correctly to the nearest float and overflows to infinity.
  const std::string text(s);
  return std::strtof(text.c_str(), nullptr);
}

bool parse_env_switch(std::string_view value) {
  const std::string lowered = to_lower_ascii(trim_unicode(value));
  return lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
}

SupervisorConfig read_supervisor_config(const EnvLookup& env) {
  SupervisorConfig config;
  const auto read = [&](std::string_view name) -> std::optional<std::string> {
    // An empty lookup function acts as if no variable were set.
    auto value = env ? env(name) : std::nullopt;
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  if (auto v = read("QUORVANE_SUPERVISOR_HANG_MS")) {
    if (auto parsed = parse_env_u64(*v)) config.hang_ms = *parsed;
  }
  if (auto v = read("QUORVANE_SUPERVISOR_STARTUP_GRACE_MS")) {
    if (auto parsed = parse_env_u64(*v)) config.startup_grace_ms = *parsed;
  }
  if (auto v = read("QUORVANE_SUPERVISOR_QUIET_RMS")) {
    if (auto parsed = parse_env_f32(*v)) config.quiet_rms = *parsed;
  }
  if (auto v = read("QUORVANE_SUPERVISOR_LOUD_RMS")) {
    if (auto parsed = parse_env_f32(*v)) config.loud_rms = *parsed;
  }
  if (auto v = read("QUORVANE_SUPERVISOR_OUTPUT_SANITY")) config.output_sanity = parse_env_switch(*v);
  return config;
}

std::string supervisor_startup_line(const SupervisorConfig& config) {
  // Infinities and NaN can get here because `parse_env_f32` accepts them; finite levels are
  // padded, so 0.01 prints as 0.0100.
  const auto four_decimals = [](float v) { return std::isfinite(v) ? fmt::format("{:.4f}", v) : f32_text(v); };
  return fmt::format(
      "[quorvane] supervisor spawned (hang_ms={}, startup_grace_ms={}, output_sanity={}, quiet_rms={}, "
      "loud_rms={}, sanity_polls={}, halt_after={}/{} ms)",
      config.hang_ms, config.startup_grace_ms, config.output_sanity ? "ON" : "off (default)",
      four_decimals(config.quiet_rms), four_decimals(config.loud_rms), config.sanity_polls, config.halt_after,
      config.halt_window_ms);
}

}  // namespace quorvane::engine
