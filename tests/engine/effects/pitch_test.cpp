/*
 * Tests pitch shifting from the bare shifter up to the demon and autotune effects. The shifter is
 * fed sample by sample through tick, the effects mostly block by block through run_blocks.
 * Autotune keeps the result of its latest analysis, and tests read pitch, note and ratio from it
 * after a run, so the input must be long enough to fill the analysis window. Effects carry their
 * history from run to run: most cases start with a new one, and those that reuse one do so to test
 * the change. Measurements skip the start-up stretch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/audio/effects/pitch_effects.hpp"
#include "engine/audio/effects/pitch_shifter.hpp"
#include "signals.hpp"

namespace quorvane::engine::effects {
namespace {

using testing::run_blocks;

// Finds the largest magnitude, so a negative peak counts too. The earliest position wins a tie.
size_t peak_index(std::span<const float> x) {
  return static_cast<size_t>(
      std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - x.begin());
}

// Runs the input through a shifter that keeps its state, one output sample for each input sample,
// so indices in both can be compared directly.
std::vector<float> shift(PitchShifter& shifter, std::span<const float> input) {
  std::vector<float> out(input.size());
  for (size_t n = 0; n < input.size(); ++n) out[n] = shifter.tick(input[n]);
  return out;
}

TEST(PitchShifter, FirstFrameOfOutputIsExactlyZero) {
  const auto noise = testing::white_noise(0.5, 4096);
  for (float ratio : {1.0f, DemonEffect::kRatio, 1.5f}) {
    PitchShifter shifter(ratio);
    const auto out = shift(shifter, noise);
    for (size_t n = 0; n < 1024; ++n) ASSERT_EQ(out[n], 0.0f) << "ratio " << ratio << " sample " << n;
    // Shows that sound does arrive later; a shifter that stayed mute would pass the check for
    // zeros.
    EXPECT_GT(testing::rms(std::span<const float>(out).subspan(2048)), 0.05) << ratio;
  }
}

TEST(PitchShifter, ImpulseComesOutAfterTheFixedLatency) {
  std::vector<float> impulse(8192, 0.0f);
  impulse[0] = 1.0f;
  {
    PitchShifter shifter;
    const auto out = shift(shifter, impulse);
    EXPECT_EQ(peak_index(out), PitchShifter::kLatency);
    EXPECT_NEAR(out[PitchShifter::kLatency], 1.0f, 0.05f);
  }
  {
    PitchShifter shifter(DemonEffect::kRatio);
    const auto out = shift(shifter, impulse);
    // With a ratio other than 1 the peak may move by a few samples, so it is checked with a
    // tolerance and not for equality.
    EXPECT_NEAR(static_cast<double>(peak_index(out)), 1792.0, 4.0);
  }
  // Later impulses keep the same latency.
  std::vector<float> late(8192, 0.0f);
  // Moves the impulse away from the start, so a latency that depended on where the input falls
  // would show.
  late[1000] = 1.0f;
  PitchShifter shifter;
  const auto out = shift(shifter, late);
  EXPECT_EQ(peak_index(out), 1000 + PitchShifter::kLatency);
}

TEST(PitchShifter, UnitRatioReproducesASineDelayed) {
  PitchShifter shifter;
  const auto input = testing::sine(440.0, 0.5, 24000);
  const auto out = shift(shifter, input);
  double error = 0.0;
  // Compares with the input 1792 samples earlier, from sample 8000 on to skip the start-up. The
  // limit of 0.01 is 2 percent of the amplitude of 0.5.
  for (size_t n = 8000; n < 24000; ++n) error = std::max(error, std::abs(double(out[n]) - input[n - 1792]));
  EXPECT_LT(error, 0.01);
}

TEST(Demon, ShiftsSevenSemitonesDown) {
  for (double hz : {220.0, 330.0}) {
    DemonEffect demon;
    const auto out = run_blocks(demon, testing::sine(hz, 0.05, 48000));
    // The first 9600 samples are left out so that only the settled tone is measured.
    const double measured = testing::dominant_frequency(std::span<const float>(out).subspan(9600, 24000), 80.0, 500.0);
    // Seven semitones down is a factor of 0.6674, so 220 Hz becomes 146.8 Hz and 330 Hz becomes
    // 220.2 Hz.
    EXPECT_NEAR(measured, hz * std::pow(2.0, -7.0 / 12.0), 1.0) << hz;
  }
}

TEST(Demon, ImpulsePeaksNearTheLatency) {
  DemonEffect demon;
  std::vector<float> impulse(8 * kBlockSize, 0.0f);
  impulse[0] = 1.0f;
  const auto out = run_blocks(demon, impulse);
  for (size_t n = 0; n < 1024; ++n) ASSERT_EQ(out[n], 0.0f) << n;
  EXPECT_NEAR(static_cast<double>(peak_index(out)), 1792.0, 8.0);
}

TEST(PitchEffects, SilenceGivesSilence) {
  DemonEffect demon;
  AutotuneEffect autotune;
  const std::vector<float> silence(48000, 0.0f);
  const auto a = run_blocks(demon, silence);
  const auto b = run_blocks(autotune, silence);
  // Exact zeros are required, so the effects may not add even faint noise of their own.
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == 0.0f; }));
  // With no pitch found autotune rests at ratio 1 and holds no note.
  EXPECT_EQ(autotune.target_ratio(), 1.0f);
  EXPECT_EQ(autotune.detected_frequency(), 0.0f);
  EXPECT_FALSE(autotune.note_held());
}

// An input tone and what the analysis should report. For unvoiced rows the detected pitch and note
// are not compared, while the ratio is checked for all rows.
struct AutotuneCase {
  double input_hz;
  bool voiced;
  double detected_hz;
  int note;
  double ratio;
};

TEST(Autotune, SnapsToTheNearestSemitone) {
  // Notes count semitones with 69 at 440 Hz. 226 Hz lies at 57.47 and goes to 57, which is 220 Hz,
  // so the ratio is 220/226. 1200 Hz has a period of 40 samples, under the shortest lag of 50; its
  // double, 80 samples, is found instead and reads as 600 Hz. 40 Hz would need a lag of 1200,
  // beyond the longest of 1024.
  const AutotuneCase cases[] = {
      {220.0, true, 220.0, 57, 1.0},
      {226.0, true, 226.0, 57, 220.0 / 226.0},
      {450.0, true, 450.0, 69, 440.0 / 450.0},
      {1200.0, true, 600.0, 74, 587.3295 / 600.0},  // shorter than the shortest lag: its second period
      {40.0, false, 0.0, 0, 1.0},                     // longer than the longest lag: unvoiced
  };
  for (const auto& c : cases) {
    AutotuneEffect autotune;
    run_blocks(autotune, testing::sine(c.input_hz, 0.3, 24000));
    EXPECT_EQ(autotune.note_held(), c.voiced) << c.input_hz;
    EXPECT_NEAR(autotune.target_ratio(), c.ratio, 0.003) << c.input_hz;
    if (c.voiced) {
      EXPECT_NEAR(autotune.detected_frequency(), c.detected_hz, c.detected_hz * 0.003) << c.input_hz;
      EXPECT_EQ(autotune.held_note(), c.note) << c.input_hz;
    } else {
      EXPECT_EQ(autotune.detected_frequency(), 0.0f) << c.input_hz;
    }
  }
}

// The analysis's normalised difference equals the direct sums of its
// definition over the newest 2048 samples, within float rounding.
TEST(Autotune, DifferenceFunctionMatchesItsDefinition) {
  auto input = testing::sine(187.0, 0.4, 5 * kBlockSize);
  const auto noise = testing::white_noise(0.05, input.size());
  for (size_t i = 0; i < input.size(); ++i) input[i] += noise[i];
  AutotuneEffect autotune;
  run_blocks(autotune, input);  // the fifth block is the first analysis
  const float* x = input.data() + input.size() - 2048;
  std::vector<double> d(1025, 0.0);
  // Lags below 50 are left at zero, as the analysis does not compute them. The highest index
  // reached is 1023 + 1024 = 2047, the last of the 2048 samples.
  for (size_t tau = 50; tau <= 1024; ++tau)
    for (size_t i = 0; i < 1024; ++i) d[tau] += (double(x[i]) - x[i + tau]) * (double(x[i]) - x[i + tau]);
  const auto got = autotune.normalised_difference();
  double running = 0.0;
  EXPECT_EQ(got[0], 1.0f);
  for (size_t tau = 1; tau <= 1024; ++tau) {
    running += d[tau];
    // Each difference is divided by the mean of all differences up to its lag. While the running
    // sum is still zero the value is defined as 1, which also avoids dividing by zero.
    const double want = running <= 0.0 ? 1.0 : d[tau] * double(tau) / running;
    ASSERT_NEAR(got[tau], want, 1e-4) << tau;
  }
  EXPECT_NEAR(autotune.detected_frequency(), 187.0, 3.0);  // noise moves the interpolated minimum a little
}

TEST(Autotune, OutputSitsOnTheNote) {
  AutotuneEffect autotune;
  const auto out = run_blocks(autotune, testing::sine(226.0, 0.3, 48000));
  // The search range holds both 220 and 226 Hz, so output that was not corrected would be found at
  // 226 Hz and fail.
  const double measured = testing::dominant_frequency(std::span<const float>(out).subspan(14400, 24000), 150.0, 300.0);
  EXPECT_NEAR(measured, 220.0, 1.0);
}

// A held note restarts the synthesis phases; the note must come out about as
// loud as it went in, whether it was on pitch or snapped to it, and again
// after a change of note.
TEST(Autotune, KeepsTheLevelOfAHeldNote) {
  struct Case {
    std::vector<float> input;
    size_t from;  // settled past the first note's restart (and the change of note)
  };
  // The second tone is joined on at sample 48000, so its settled part starts 14400 samples after
  // that.
  auto two_notes = testing::sine(440.0, 0.3, 48000);
  const auto second = testing::sine(330.0, 0.3, 48000);
  two_notes.insert(two_notes.end(), second.begin(), second.end());
  const Case cases[] = {
      {testing::sine(440.0, 0.3, 48000), 14400},  // on pitch
      {testing::sine(226.0, 0.3, 48000), 14400},  // snapped down to 220 Hz
      {testing::sine(452.0, 0.2, 48000), 14400},  // snapped down to 440 Hz
      {two_notes, 48000 + 14400},
  };
  for (const auto& c : cases) {
    AutotuneEffect autotune;
    const auto out = run_blocks(autotune, c.input);
    const double in = testing::rms(std::span<const float>(c.input).subspan(c.from));
    const double got = testing::rms(std::span<const float>(out).subspan(c.from));
    // 1.5 dB either way allows a level between about 0.84 and 1.19 times the input.
    EXPECT_NEAR(testing::db(got / in), 0.0, 1.5)
        << "input of " << c.input.size() << " samples, settled from " << c.from;
  }
}

TEST(Autotune, RatioStaysWithinAQuarterToneForEveryDetectedPitch) {
  // The nearest semitone is at most half a semitone away, a factor of 2^(1/24), or about 1.029.
  const double quarter = std::pow(2.0, 1.0 / 24.0);
  // Each step is about 0.63 semitones, so the tones fall at varying distances from the notes. The
  // range stays inside the detectable periods: 55 Hz is 873 samples, and 950 Hz is just over 50.
  for (double hz = 55.0; hz < 950.0; hz *= 1.037) {
    AutotuneEffect autotune;
    run_blocks(autotune, testing::sine(hz, 0.3, 9600));
    const double r = autotune.target_ratio();
    // These wider limits must hold even when no pitch is found; the quarter-tone limits apply only
    // to a detected one.
    EXPECT_GE(r, 0.25);
    EXPECT_LE(r, 4.0);
    if (autotune.detected_frequency() > 0.0f) {
      EXPECT_GE(r, 1.0 / quarter - 1e-5) << hz;
      EXPECT_LE(r, quarter + 1e-5) << hz;
    }
  }
}

TEST(Autotune, ChangingNoteResetsPhasesOnceStayingNever) {
  AutotuneEffect autotune;
  run_blocks(autotune, testing::sine(220.0, 0.3, 24000));
  EXPECT_EQ(autotune.synthesis_phase_resets(), 1u);  // the first note held
  // The same effect goes on with the same pitch. The count of resets is cumulative, so staying at
  // 1 means that this run added none.
  run_blocks(autotune, testing::sine(220.0, 0.3, 24000, 0.3));
  EXPECT_EQ(autotune.synthesis_phase_resets(), 1u);
  // A clean jump between analyses: to 330 Hz (note 64).
  run_blocks(autotune, testing::sine(330.0, 0.3, 24000));
  EXPECT_EQ(autotune.held_note(), 64);
  const auto after_change = autotune.synthesis_phase_resets();
  EXPECT_GE(after_change, 2u);
  EXPECT_LE(after_change, 3u);  // at most one intermediate note while the window straddles both
  run_blocks(autotune, testing::sine(330.0, 0.3, 48000));
  EXPECT_EQ(autotune.synthesis_phase_resets(), after_change);
}

TEST(Autotune, NonFiniteInputIsUnvoiced) {
  AutotuneEffect autotune;
  run_blocks(autotune, testing::sine(220.0, 0.3, 9600));
  // A note has to be held first; otherwise the values checked below could simply be those of a new
  // effect.
  ASSERT_TRUE(autotune.note_held());
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // Four times the 2048-sample window, so no good sample is left in it when the last analysis
    // runs.
    std::vector<float> block(4 * 2048, bad);
    run_blocks(autotune, block);
    EXPECT_EQ(autotune.detected_frequency(), 0.0f);
    EXPECT_EQ(autotune.target_ratio(), 1.0f);
  }
}

TEST(Autotune, NeverTakesMoreThanOneBlock) {
  AutotuneEffect autotune;
  const auto input = testing::white_noise(0.3, 3 * kBlockSize);
  // The 5.0 marks samples that process has not written.
  std::vector<float> out(3 * kBlockSize, 5.0f);
  autotune.process(input, out);
  EXPECT_TRUE(std::all_of(out.begin() + kBlockSize, out.end(), [](float v) { return v == 5.0f; }));
  // The first block is written, but with zeros, as the input has not yet come through the latency.
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kBlockSize, [](float v) { return v == 0.0f; }));
}

}  // namespace
}  // namespace quorvane::engine::effects
