/*
 * Checks the built-in voice effects from the outside, by feeding them generated signals and
 * looking at the samples or levels that come back. Simple effects are compared sample by sample
 * with a model computed in the test, while the filter and compressor chains are held to level
 * limits in dB. Effects keep state between blocks, so the level measurements build a new effect
 * for each signal and skip the start of the output, where that state is still settling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/audio/effects/radio_effects.hpp"
#include "engine/audio/effects/robot_effect.hpp"
#include "engine/audio/effects/studio_effects.hpp"
#include "signals.hpp"

namespace quorvane::engine::effects {
namespace {

using testing::rms;
using testing::run_blocks;

// The output starts at 9, so a sample the effect failed to write would show up in the comparison.
TEST(Passthrough, CopiesTheBlock) {
  auto effect = make_builtin_effect(kind::Passthrough{});
  const auto input = testing::white_noise(0.3, kBlockSize);
  std::vector<float> out(kBlockSize, 9.0f);
  effect->process(input, out);
  EXPECT_EQ(out, input);
  EXPECT_EQ(effect->failure(), std::nullopt);
}

// Values exactly at the threshold stay as they are. NaN must come out as the lower limit: it never
// equals anything, so the comparison would fail if it passed through.
TEST(TestHardClip, ClipsToTheThreshold) {
  auto effect = make_builtin_effect(kind::TestHardClip{0.05f});
  const std::vector<float> input = {0.3f, -0.3f, 0.01f, 0.05f, -0.05f, std::numeric_limits<float>::quiet_NaN()};
  const std::vector<float> expected = {0.05f, -0.05f, 0.01f, 0.05f, -0.05f, -0.05f};
  std::vector<float> out(input.size());
  effect->process(input, out);
  EXPECT_EQ(out, expected);
}

TEST(PilotRadio, SilenceGivesTheSeededHissOnly) {
  PilotRadioEffect effect;
  const std::vector<float> silence(2 * kBlockSize, 0.0f);
  const auto out = run_blocks(effect, silence);
  // Repeats the effect's generator step by step. The state moves on before each value is used, so
  // the first sample comes from the seed's successor and not from the seed. Two blocks are run to
  // show that the sequence carries on across the border between them.
  uint32_t s = PilotRadioEffect::kNoiseSeed;
  for (size_t n = 0; n < out.size(); ++n) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Dividing by 2^31 maps the 32-bit state to 0 to 2, and subtracting 1 centres it on zero. The
    // last factor is -50 dB. The comparison is exact, so the order of these float operations
    // matters.
    const float expected = (static_cast<float>(s) / 2147483648.0f - 1.0f) * 0.0031622776f;
    ASSERT_EQ(out[n], expected) << "sample " << n;
  }
  // The first value, worked out by hand from 0xDEADBEEF.
  EXPECT_EQ(out[0], (static_cast<float>(0x477D20B7u) / 2147483648.0f - 1.0f) * 0.0031622776f);
}

TEST(PilotRadio, IsNotClampedAndStaysBounded) {
  PilotRadioEffect effect;
  const auto out = run_blocks(effect, testing::square(700.0, 1.0, 48000));
  const float peak =
      std::abs(*std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
  // Drive at most 0.5, a +6 dB peak filter and a little hiss.
  EXPECT_GT(peak, 0.5f);
  // Above 0.95, so the test leaves room for an output that the clamped effects could not give.
  EXPECT_LT(peak, 1.5f);
}

TEST(Robot, RingModulatesWithAContinuousPhase) {
  RobotEffect effect;
  const std::vector<float> ones(3 * kBlockSize, 1.0f);
  const auto out = run_blocks(effect, ones);
  // The phase is summed up in float just as the effect has to do it. Computing n * step instead
  // would round differently and break the exact comparison.
  float phase = 0.0f;
  EXPECT_EQ(out[0], 0.0f);
  for (size_t n = 0; n < out.size(); ++n) {
    ASSERT_EQ(out[n], std::sin(phase)) << "sample " << n;
    // The step is 2 * pi * 110 / 48000. A turn takes about 436.4 samples, so the phase first wraps
    // inside the first block, and a phase restarted at sample 480 would be caught.
    phase += 0.014398967f;
    if (phase >= 6.2831855f) phase -= 6.2831855f;
  }
  // Close to a 110 Hz sine.
  EXPECT_NEAR(out[100], std::sin(100.0 * 2.0 * M_PI * 110.0 / 48000.0), 1e-4);
}

TEST(Telephone, PassesTheTelephoneBandOnly) {
  // Quiet enough that the compressor stays out: the chain is then close to linear.
  const auto level_at = [](double hz) {
    // A new effect for each frequency keeps the filter and compressor state of one measurement out
    // of the next.
    TelephoneEffect effect;
    const auto out = run_blocks(effect, testing::sine(hz, 0.005, 24000));
    // The first 12000 samples, a quarter of a second, are left out so that the filters' start does
    // not count towards the level.
    return rms(std::span<const float>(out).subspan(12000));
  };
  const double band = level_at(1000.0);
  EXPECT_GT(testing::db(band / level_at(100.0)), 15.0);
  EXPECT_GT(testing::db(band / level_at(60.0)), 25.0);
  EXPECT_GT(testing::db(band / level_at(9000.0)), 15.0);
  EXPECT_GT(testing::db(band / level_at(16000.0)), 25.0);
  // The presence peak at 1700 Hz lifts the middle of the band above its edges.
  EXPECT_GT(level_at(1700.0), band);
}

// A 20 dB louder input must come out much less than 20 dB louder.
TEST(Compression, LouderInputIsHeldBack) {
  struct Case {
    const char* name;
    TransformKind kind;
    double max_rise_db;
  };
  const Case cases[] = {
      {"telephone", kind::Telephone{}, 8.0},        {"megaphone", kind::Megaphone{}, 4.0},
      {"pilot-radio", kind::PilotRadio{}, 8.0},     {"clean-studio-mic", kind::CleanStudioMic{}, 10.0},
      {"podcast-voice", kind::PodcastVoice{}, 8.0},
  };
  for (const Case& c : cases) {
    const auto level = [&](double amplitude) {
      auto effect = make_builtin_effect(c.kind);
      const auto out = run_blocks(*effect, testing::sine(1000.0, amplitude, 48000));
      return rms(std::span<const float>(out).subspan(24000));
    };
    // The amplitudes are a factor of 10 apart, so a linear effect would rise by 20 dB. The lower
    // limit of 0 also demands that the louder input still comes out louder.
    const double rise = testing::db(level(0.5) / level(0.05));
    EXPECT_GT(rise, 0.0) << c.name;
    EXPECT_LT(rise, c.max_rise_db) << c.name;
  }
}

TEST(CleanStudioMic, GateAttenuatesQuietInputByAtMostItsFloor) {
  CleanStudioMicEffect effect;
  const auto input = testing::sine(1000.0, 0.001 * std::sqrt(2.0), 48000);  // -60 dBFS RMS
  const auto out = run_blocks(effect, input);
  const double in_level = rms(std::span<const float>(input).subspan(24000));
  const double out_level = rms(std::span<const float>(out).subspan(24000));
  // The floor is -40 dB; the EQ moves 1 kHz by well under a dB and the
  // compressor's makeup adds 6 dB.
  EXPECT_GT(testing::db(out_level / in_level), -40.0 + 6.0 - 1.0);
  // Without the gate the level would rise by about the 6 dB of makeup, so a drop of more than 20
  // dB shows that the gate has closed. The limit above works out at -35 dB and keeps it from
  // closing further than its floor.
  EXPECT_LT(testing::db(out_level / in_level), -20.0);
}

TEST(Clamp, FullScaleSquareStaysInsideNinetyFivePercent) {
  const TransformKind kinds[] = {kind::Telephone{},    kind::Megaphone{}, kind::CleanStudioMic{},
                                 kind::PodcastVoice{}, kind::Reverb{},    kind::Demon{}};
  for (double hz : {150.0, 1000.0, 5000.0}) {
    for (const auto& k : kinds) {
      auto effect = make_builtin_effect(k);
      const auto out = run_blocks(*effect, testing::square(hz, 1.0, 48000));
      // Both ends are checked, since a clamp that works on one side only would pass a test of the
      // maximum alone.
      const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
      EXPECT_GE(*lo, -0.95f) << spec_name(k) << " " << hz;
      EXPECT_LE(*hi, 0.95f) << spec_name(k) << " " << hz;
    }
  }
}

// Every kind but Passthrough processes min(input, output) samples and leaves
// the rest of the output alone.
TEST(BlockLength, ShorterOutputSliceLimitsTheWork) {
  const TransformKind kinds[] = {
      kind::TestHardClip{0.05f}, kind::PilotRadio{},   kind::Telephone{}, kind::Megaphone{}, kind::Robot{},
      kind::CleanStudioMic{},    kind::PodcastVoice{}, kind::Reverb{},    kind::Demon{},     kind::Autotune{}};
  const auto input = testing::white_noise(0.3, kBlockSize);
  for (const auto& k : kinds) {
    auto effect = make_builtin_effect(k);
    std::vector<float> out(kBlockSize, 7.0f);
    // The input has 480 samples and the output only 100. The slice lies inside a larger buffer
    // filled with 7, so writing past its end changes a value the next line looks at.
    effect->process(input, std::span<float>(out).first(100));
    EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](float v) { return v == 7.0f; })) << spec_name(k);
    // A short input fills only its own length.
    std::vector<float> out2(kBlockSize, 7.0f);
    // The same effect goes on with the state from the first call. That does no harm, because only
    // the untouched part of the output is checked.
    effect->process(std::span<const float>(input).first(50), out2);
    EXPECT_TRUE(std::all_of(out2.begin() + 50, out2.end(), [](float v) { return v == 7.0f; })) << spec_name(k);
  }
}

}  // namespace
}  // namespace quorvane::engine::effects
