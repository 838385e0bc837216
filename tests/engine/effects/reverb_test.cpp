#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/effects/biquad.hpp"
#include "engine/audio/effects/reverb_effect.hpp"
#include "signals.hpp"

namespace quorvane::engine::effects {
namespace {

std::vector<float> impulse_response(size_t length) {
  ReverbEffect reverb;
  std::vector<float> input(length, 0.0f);
  input[0] = 1.0f;
  return testing::run_blocks(reverb, input);
}

TEST(Reverb, ImpulseGivesDryThenEarlyThenLate) {
  const auto out = impulse_response(4800);
  // The first value of the high-passed impulse: the room's 80 Hz input filter.
  const float b0 = high_pass(80.0f, 0.707f).b0;

  EXPECT_FLOAT_EQ(out[0], 0.6f);
  for (size_t n = 1; n < 1680; ++n) ASSERT_EQ(out[n], 0.0f) << "sample " << n;
  EXPECT_FLOAT_EQ(out[1680], 0.4f * 0.55f * 0.35f * b0);

  // Until the shortest comb has gone round once, the output is the five early
  // taps of the high-passed, pre-delayed impulse and nothing else.
  Biquad hpf = high_pass(80.0f, 0.707f);
  std::vector<float> h(4800);
  for (size_t n = 0; n < h.size(); ++n) h[n] = hpf.tick(n == 0 ? 1.0f : 0.0f);
  const size_t delays[] = {528, 816, 1104, 1392, 1776};
  const float gains[] = {0.35f, 0.28f, 0.22f, 0.16f, 0.11f};
  const auto early_only = [&](size_t n) {
    float e = 0.0f;
    for (int k = 0; k < 5; ++k)
      if (n >= 1152 + delays[k]) e += gains[k] * h[n - 1152 - delays[k]];
    return 0.4f * (0.55f * e);
  };
  for (size_t n = 1; n < 2366; ++n) ASSERT_NEAR(out[n], early_only(n), 1e-7f) << "sample " << n;
  EXPECT_GT(std::abs(out[2366] - early_only(2366)), 1e-3f);
}

TEST(Reverb, TailDecaysAfterTheSoundStops) {
  ReverbEffect reverb;
  std::vector<float> input = testing::white_noise(0.2, 48000);
  input.resize(4 * 48000, 0.0f);
  const auto out = testing::run_blocks(reverb, input);
  const size_t window = 4800;  // 100 ms
  const double during = testing::rms(std::span<const float>(out).subspan(38400, window));
  double previous = during;
  // From 200 ms after the stop (the last reflections of the sound), every
  // 100 ms is quieter than the one before.
  for (size_t at = 48000 + 2 * window; at + window <= out.size(); at += window) {
    const double level = testing::rms(std::span<const float>(out).subspan(at, window));
    EXPECT_LT(level, previous) << "window at " << at;
    previous = level;
  }
  EXPECT_LT(testing::db(previous / during), -60.0);
}

TEST(Reverb, TailAddsEnergyAfterDryStops) {
  ReverbEffect reverb;
  std::vector<float> input = testing::sine(300.0, 0.5, 24000);
  input.resize(48000, 0.0f);
  const auto out = testing::run_blocks(reverb, input);
  // 60 ms after the input stopped there is still sound (the late part).
  EXPECT_GT(testing::rms(std::span<const float>(out).subspan(24000 + 2880, 2400)), 0.005);
}

}  // namespace
}  // namespace quorvane::engine::effects
