#pragma once
// A JSON number as a 32-bit float argument: the nearest float; a magnitude
// beyond the float range becomes an infinity of its sign (never undefined
// behaviour). Anything but a number gives nothing.
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvane::app {

float f64_to_f32(double value);
std::optional<float> json_to_f32(const nlohmann::ordered_json& value);

}  // namespace quorvane::app
