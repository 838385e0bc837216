/*
 * Turns floats into their shortest round-trip decimal text through one shared template, on which
 * the debug forms and the JSON conversion's digit trick build without depending on the locale.
 */
#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvane {
namespace {

// F must stay the caller's type: widening 0.1f to double first would print 0.10000000149011612.
template <typename F>
std::string plain_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of tiny doubles runs past 320 characters, so 512 leaves room.
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc{}) return "NaN";
  std::string text(buffer, result.ptr);
  if (text == "-0") return "-0";
  return text;
}

// Matches any one of these characters: "3" becomes "3.0", while "NaN" is spared by its 'a' and
// "inf" by its 'i'.
std::string with_point(std::string text) {
  if (text.find_first_of(".ainf") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string f32_text(float value) { return plain_text(value); }
std::string f64_text(double value) { return plain_text(value); }
std::string f32_debug_text(float value) { return with_point(plain_text(value)); }
std::string f64_debug_text(double value) { return with_point(plain_text(value)); }

double f32_as_json_number(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[64];
  // Exponents are allowed here, which keeps the text short enough for 64 bytes.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  double out = 0;
  std::from_chars(buffer, result.ptr, out);
  return out;
}

}  // namespace quorvane
