#pragma once
// Number texts shared by messages, logs and JSON.
#include <string>

namespace quorvane {

// Fewest decimal digits that read back as the same 32-bit float, never with an
// exponent: 0.5 -> "0.5", -120.5 -> "-120.5", 3 -> "3", 1e-7 -> "0.0000001",
// infinities "inf"/"-inf", NaN "NaN". This is the display form of messages.
std::string f32_text(float value);
// The same for 64-bit floats.
std::string f64_text(double value);

// Diagnostic (debug) form: as f32_text, but a whole number keeps ".0"
// ("3.0", "-120.0").
std::string f32_debug_text(float value);
std::string f64_debug_text(double value);

// The double whose shortest text equals the float's shortest text, so that a
// JSON writer prints 0.1f as 0.1 rather than 0.10000000149011612.
double f32_as_json_number(float value);

}  // namespace quorvane
