/*
 * Checks the text made from floats: the fewest digits that identify the value, no exponent, and a
 * ".0" on whole numbers in the debug form only.
 */
#include "common/float_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

TEST(FloatText, ShortestRoundTripWithoutExponent) {
  struct Case {
    float value;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {0.5f, "0.5", "0.5"},
      {-120.5f, "-120.5", "-120.5"},
      {3.0f, "3", "3.0"},
      {1e-7f, "0.0000001", "0.0000001"},
      {0.1f, "0.1", "0.1"},
      {1e10f, "10000000000", "10000000000.0"},
      {std::numeric_limits<float>::infinity(), "inf", "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf", "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_text(c.value), c.display);
    EXPECT_EQ(f32_debug_text(c.value), c.debug);
  }
}

TEST(FloatText, JsonNumberPrintsTheFloatsShortestForm) {
  // Widening 0.1f to double as it is would print 0.10000000149011612, so the number must be the
  // double nearest to the float's short text.
  nlohmann::json j = f32_as_json_number(0.1f);
  EXPECT_EQ(j.dump(), "0.1");
  j = f32_as_json_number(0.85f);
  EXPECT_EQ(j.dump(), "0.85");
}

}  // namespace
}  // namespace quorvane
