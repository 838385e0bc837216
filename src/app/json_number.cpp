#include "app/json_number.hpp"

#include <cmath>
#include <limits>

namespace quorvane::app {

float f64_to_f32(double value) {
  // Halfway between the largest float and 2^128: from here on the nearest
  // float is an infinity (ties go to the even infinity).
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::optional<float> json_to_f32(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::number_integer: return static_cast<float>(value.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return static_cast<float>(value.get<uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return f64_to_f32(value.get<double>());
    default: return std::nullopt;
  }
}

}  // namespace quorvane::app
