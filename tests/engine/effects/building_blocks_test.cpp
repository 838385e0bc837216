/*
 * Checks the filters and level calculations that effects are built from against closed formulas,
 * hand-worked values and the standard library. Filters are tested from two sides: the coefficients
 * through their frequency response, and tick through its sample-by-sample recursion. Exact
 * comparison is used where the float result is known exactly, and a tolerance where rounding comes
 * in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "engine/audio/effects/biquad.hpp"
#include "engine/audio/effects/dynamics.hpp"

namespace quorvane::engine::effects {
namespace {

// |H(e^jw)| in dB at `hz`, from the coefficients.
double response_db(const Biquad& f, double hz) {
  // One sample of delay at a rate of 48000 Hz is a turn by -2π·hz/48000; at 12000 Hz that is a
  // quarter turn.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / 48000.0);
  const std::complex<double> z2 = z1 * z1;
  const double b0 = f.b0, b1 = f.b1, b2 = f.b2, a1 = f.a1, a2 = f.a2;
  // The feedback terms are added in the denominator, so tick must subtract a1 and a2. A change of
  // sign convention has to be made in both places.
  const auto h = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

// The coefficients are already divided by a0. b1 is -2 times b0, so the three b values add up to
// zero and a constant input is blocked entirely.
TEST(Biquad, PilotRadioHighPassHasTheCheckCoefficients) {
  const Biquad f = high_pass(800.0f, 0.707f);
  EXPECT_FLOAT_EQ(f.b0, 0.92861408f);
  EXPECT_FLOAT_EQ(f.b1, -1.85722816f);
  EXPECT_FLOAT_EQ(f.b2, 0.92861408f);
  EXPECT_FLOAT_EQ(f.a1, -1.85212731f);
  EXPECT_FLOAT_EQ(f.a2, 0.86232924f);
  EXPECT_EQ(f.x1, 0.0f);
  EXPECT_EQ(f.y2, 0.0f);
}

TEST(Biquad, DesignsHaveTheirCornerAndPeakGains) {
  struct Case {
    const char* name;
    Biquad filter;
    double hz;
    double expected_db;
    double tolerance_db;
  };
  const Case cases[] = {
      {"HPF 800 at f0", high_pass(800.0f, 0.707f), 800.0, -3.01, 0.05},
      {"HPF 800 two octaves below", high_pass(800.0f, 0.707f), 200.0, -24.1, 0.3},
      {"HPF 800 passband", high_pass(800.0f, 0.707f), 8000.0, 0.0, 0.05},
      {"LPF 2900 at f0", low_pass(2900.0f, 0.707f), 2900.0, -3.01, 0.05},
      {"LPF 2900 passband", low_pass(2900.0f, 0.707f), 100.0, 0.0, 0.05},
      {"LPF 3400 Q1 at f0", low_pass(3400.0f, 1.0f), 3400.0, 0.0, 0.05},
      {"PEAK 3500 +6 at f0", peaking(3500.0f, 1.0f, 6.0f), 3500.0, 6.0, 0.01},
      {"PEAK 250 -4 at f0", peaking(250.0f, 1.0f, -4.0f), 250.0, -4.0, 0.01},
      {"PEAK 2200 +15 at f0", peaking(2200.0f, 1.5f, 15.0f), 2200.0, 15.0, 0.01},
      {"PEAK 2200 +15 far away", peaking(2200.0f, 1.5f, 15.0f), 50.0, 0.0, 0.1},
  };
  for (const Case& c : cases) EXPECT_NEAR(response_db(c.filter, c.hz), c.expected_db, c.tolerance_db) << c.name;
}

TEST(Biquad, RunsInDirectFormOne) {
  // The coefficients are powers of two, so every step is exact in float and the outputs can be
  // compared with EXPECT_EQ.
  Biquad f;
  f.b0 = 0.5f;
  f.b1 = 0.25f;
  f.b2 = 0.125f;
  f.a1 = -0.5f;
  f.a2 = 0.25f;
  // y0 = 0.5; y1 = 0.25 + 0.5*0.5 = 0.5; y2 = 0.125 + 0.25 - 0.125 = 0.25
  EXPECT_EQ(f.tick(1.0f), 0.5f);
  EXPECT_EQ(f.tick(0.0f), 0.5f);
  EXPECT_EQ(f.tick(0.0f), 0.25f);
  // After three ticks the initial 1 has left the input history, while y1 holds the newest output
  // and y2 the one before.
  EXPECT_EQ(f.x2, 0.0f);
  EXPECT_EQ(f.y1, 0.25f);
  EXPECT_EQ(f.y2, 0.5f);
}

TEST(Dynamics, LevelsAndTimeConstantsConvert) {
  // The coefficient is exp(-1 / (seconds * 48000)): 5 ms are 240 samples, and exp(-1/240) is
  // 0.99584.
  EXPECT_FLOAT_EQ(one_pole(0.005f), 0.99584198f);
  EXPECT_FLOAT_EQ(one_pole(0.080f), 0.99973965f);
  EXPECT_FLOAT_EQ(db_to_linear(-18.0f), 0.12589255f);
  EXPECT_FLOAT_EQ(db_to_linear(8.0f), 2.5118864f);
  EXPECT_FLOAT_EQ(db_to_linear(-50.0f), 0.0031622776f);
  EXPECT_FLOAT_EQ(db_to_linear(-36.0f), 0.015848933f);
}

TEST(Dynamics, EnvelopeUsesAttackRisingAndReleaseFalling) {
  EnvelopeFollower e{0.5f, 0.9f};
  EXPECT_EQ(e.follow(1.0f), 0.5f);    // attack: 0.5 * 1 + 0.5 * 0
  EXPECT_EQ(e.follow(-1.0f), 0.75f);  // |v| rises above env: attack again
  EXPECT_FLOAT_EQ(e.follow(0.0f), 0.675f);  // release: 0.9 * 0.75
  EXPECT_FLOAT_EQ(e.follow(0.675f), 0.675f);  // equal: release, stays
}

TEST(Dynamics, CompressorAndExpanderGains) {
  const float t = db_to_linear(-18.0f);
  EXPECT_EQ(compressor_gain(t, t, 0.75f), 1.0f);  // only a strictly greater envelope is compressed
  EXPECT_EQ(compressor_gain(t * 0.5f, t, 0.75f), 1.0f);
  EXPECT_NEAR(compressor_gain(t * 10.0f, t, 0.75f), std::pow(10.0f, -0.75f), 1e-6f);  // 20 dB over: -15 dB
  // NaN compares false with the threshold, so it counts as not above it and the gain stays 1.
  EXPECT_EQ(compressor_gain(std::numeric_limits<float>::quiet_NaN(), t, 0.75f), 1.0f);

  const float g = db_to_linear(-40.0f);
  EXPECT_EQ(expander_gain(g, g, 3.0f, 0.01f), 1.0f);  // at the threshold: no gain change
  // The floor is lowered to 0.001 here so that it does not cover up the computed gain of 0.1.
  EXPECT_NEAR(expander_gain(g / std::sqrt(10.0f), g, 2.0f, 0.001f), 0.1f, 1e-5f);  // 10 dB under, factor 2: -20 dB
  EXPECT_EQ(expander_gain(g / 100.0f, g, 3.0f, 0.01f), 0.01f);  // -120 dB would be below the floor
  EXPECT_EQ(expander_gain(0.0f, g, 3.0f, 0.01f), 0.01f);        // silence: the floor
}

// The value is rounded to a step of 1/levels and mixed with the original. For the first row 1/32 *
// 16 = 0.5 rounds to 1, which is 0.0625, and halfway between 0.03125 and 0.0625 lies 0.046875.
TEST(Dynamics, CrushBlendRoundsHalvesAwayFromZero) {
  struct Case {
    float v, levels, weight, expected;
  };
  const Case cases[] = {
      {1.0f / 32.0f, 16.0f, 0.5f, 0.046875f},    // 0.5 rounds up to 1
      {-1.0f / 32.0f, 16.0f, 0.5f, -0.046875f},  // -0.5 rounds down to -1
      {0.01f, 16.0f, 0.5f, 0.005f},              // rounds to 0: half the value
      {0.25f, 16.0f, 0.5f, 0.25f},               // on a level: unchanged
      {0.0f, 512.0f, 0.2f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(crush_blend(c.v, c.levels, c.weight), c.expected) << c.v;
}

TEST(Dynamics, OutputClampHoldsNinetyFivePercent) {
  EXPECT_EQ(output_clamp(2.0f), 0.95f);
  EXPECT_EQ(output_clamp(-2.0f), -0.95f);
  EXPECT_EQ(output_clamp(0.5f), 0.5f);
  EXPECT_EQ(output_clamp(std::numeric_limits<float>::infinity()), 0.95f);
  // NaN comes out as the lower limit, so the result is finite for every input tested here.
  EXPECT_EQ(output_clamp(std::numeric_limits<float>::quiet_NaN()), -0.95f);
}

}  // namespace
}  // namespace quorvane::engine::effects

namespace quorvane::engine::effects {
namespace {

TEST(Dynamics, SaturationTanhIsWithinOneUlpOfTheLibrary) {
  int checked = 0;
  // Steps by a factor rather than a fixed amount, so small magnitudes are covered as densely as
  // large ones; about 27000 values lie between 1e-7 and 20.
  for (float x = 1e-7f; x < 20.0f; x *= 1.0007f, ++checked) {
    for (float v : {x, -x}) {
      const float want = static_cast<float>(std::tanh(static_cast<double>(v)));
      const float got = saturate_tanh(v);
      // nextafter towards 2 * want moves away from zero for both signs, so the difference is one
      // float step at that value.
      ASSERT_LE(std::fabs(got - want), std::fabs(std::nextafter(want, 2.0f * want) - want)) << v;
      // The library's float tanh may itself be slightly off, so two steps are allowed against it.
      ASSERT_LE(std::fabs(got - std::tanh(v)), 2.0f * std::fabs(std::nextafter(want, 2.0f * want) - want)) << v;
    }
  }
  EXPECT_GT(checked, 20000);
  EXPECT_EQ(saturate_tanh(0.0f), 0.0f);
  EXPECT_EQ(saturate_tanh(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(saturate_tanh(-std::numeric_limits<float>::infinity()), -1.0f);
  // Unlike output_clamp, the saturation lets NaN through.
  EXPECT_TRUE(std::isnan(saturate_tanh(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace quorvane::engine::effects
