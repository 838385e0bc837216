// The transform thread's per-block stages on exact sample values.
#include "engine/audio/transform_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/clock.hpp"
#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "engine_test_support.hpp"
#include "platform/dsp/scripted_noise_suppressor.hpp"

namespace quorvane::engine {
namespace {

using testing::kInf;

// The transform leaves samples as they are, so a changed output block in these tests comes from a
// stage around it.
TransformHost passthrough() { return TransformHost{kind::Passthrough{}, make_builtin_effect(kind::Passthrough{})}; }

// At the default scale the samples rise from -0.24 through exactly 0 at index 240, so both signs
// are covered and the peak is 0.24, well below full scale.
std::vector<float> ramp(float scale = 0.001f) {
  std::vector<float> block(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = scale * static_cast<float>(static_cast<int>(i) - 240);
  return block;
}

// Drives a BlockPipeline directly on the test's own thread, without devices or rings. The settings
// are global, while the live controls, the health record and the clock belong to the fixture and
// are handed to the pipeline, so a test can change an input between two blocks and see the effect
// on the next one.
class BlockStages : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_engine_settings();
    // Set after the reset, which would otherwise overwrite it: tests start with the suppressor
    // bypassed and turn it on themselves.
    engine_settings().noise_suppression_level.store(0);
  }
  // The settings outlive the fixture, so a mute or gate left behind would silence blocks in later
  // tests.
  void TearDown() override { testing::reset_engine_settings(); }

  // A pipeline over Passthrough with a scripted suppressor that scales by
  // `scale` (a power of two, so the 16-bit round trip is exact).
  BlockPipeline make(std::vector<float> probabilities = {1.0f}, float scale = 0.5f) {
    auto suppressor = std::make_unique<platform::ScriptedNoiseSuppressor>(std::move(probabilities), scale);
    // Taken before the move below empties the unique_ptr. The denoiser owns the suppressor from
    // then on, so this pointer is good only while the pipeline made here lives, and the next
    // make() replaces it.
    suppressor_ = suppressor.get();
    return BlockPipeline(passthrough(), std::make_unique<LocalDenoiser>(std::move(suppressor)), live_, health_, clock_);
  }
  // The block must not exceed kBlockSize samples, as the copy does not check. The result is a copy
  // too, so a later run cannot change it.
  std::vector<float> run(BlockPipeline& pipeline, const std::vector<float>& block) {
    std::copy(block.begin(), block.end(), pipeline.input_block().begin());
    pipeline.run_block();
    return {pipeline.output_block().begin(), pipeline.output_block().end()};
  }
  // Results are compared bit for bit, so the expected samples come from one float multiplication
  // by the whole factor.
  static std::vector<float> scaled(const std::vector<float>& block, float factor) {
    std::vector<float> out(block);
    for (float& v : out) v *= factor;
    return out;
  }

  platform::ScriptedNoiseSuppressor* suppressor_ = nullptr;
  std::shared_ptr<LiveAudioControl> live_ = std::make_shared<LiveAudioControl>();
  std::shared_ptr<EngineHealth> health_ = std::make_shared<EngineHealth>();
  ManualClock clock_{1'800'000'000'000ULL};
};

// The call count tells a suppressor that is skipped from one that runs and has its result thrown
// away, which the samples alone could not show.
TEST_F(BlockStages, NoiseLevelZeroLeavesBlockAndSuppressorStateAlone) {
  auto pipeline = make();
  const auto block = ramp();
  EXPECT_EQ(run(pipeline, block), block);
  EXPECT_EQ(run(pipeline, block), block);
  EXPECT_EQ(suppressor_->calls(), 0u);

  // Level 1 resumes the suppressor: the block is its output.
  engine_settings().noise_suppression_level.store(1);
  EXPECT_EQ(run(pipeline, block), scaled(block, 0.5f));
  EXPECT_EQ(suppressor_->calls(), 1u);
  engine_settings().noise_suppression_level.store(0);
  // Back at level 0 the block is whole again and the count stays at 1, so the level is read per
  // block and not fixed when the pipeline is made.
  EXPECT_EQ(run(pipeline, block), block);
  EXPECT_EQ(suppressor_->calls(), 1u);
}

// Only level 2 looks at the voice probability, and 0.5 itself counts as voice: 0.4999 gives zeros,
// 0.5 gives the suppressor's halved block.
TEST_F(BlockStages, AggressiveLevelSilencesBlocksBelowHalfVoiceProbability) {
  struct Case {
    uint8_t level;
    float probability;
    bool silent;
  };
  const std::vector<Case> cases = {
      {2, 0.4999f, true}, {2, 0.5f, false},    {2, 0.0f, true},  {2, 1.0f, false},
      {1, 0.0f, false},   {1, 0.4999f, false}, {7, 0.1f, false},  // any other non-zero level acts as 1
  };
  const auto block = ramp();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << int(c.level) << " probability " << c.probability);
    engine_settings().noise_suppression_level.store(c.level);
    // A fresh pipeline per case starts the script at this case's probability and carries no
    // suppressor state over.
    auto pipeline = make({c.probability});
    EXPECT_EQ(run(pipeline, block), c.silent ? std::vector<float>(kBlockSize, 0.0f) : scaled(block, 0.5f));
  }
}

TEST_F(BlockStages, NoSuppressorMeansTheCapturedBlockGoesStraightToTheTransform) {
  engine_settings().noise_suppression_level.store(2);
  BlockPipeline pipeline(passthrough(), nullptr, live_, health_, clock_);
  const auto block = ramp();
  EXPECT_EQ(run(pipeline, block), block);
}

// The gain is in decibels and becomes a factor of 10^(dB/20): 6 dB is about 1.995 and -20 dB is
// 0.1. NaN must count as no gain, since multiplying by it would turn the whole block into NaN.
TEST_F(BlockStages, OutputGain) {
  auto pipeline = make();
  const auto block = ramp();
  live_->set_voice_mod_params(std::nullopt, std::nullopt, 6.0f);
  EXPECT_EQ(run(pipeline, block), scaled(block, std::pow(10.0f, 6.0f / 20.0f)));
  live_->set_voice_mod_params(std::nullopt, std::nullopt, -20.0f);
  EXPECT_EQ(run(pipeline, block), scaled(block, std::pow(10.0f, -1.0f)));
  live_->set_voice_mod_params(std::nullopt, std::nullopt, 1e-8f);  // too small to act on
  EXPECT_EQ(run(pipeline, block), block);
  live_->set_voice_mod_params(std::nullopt, std::nullopt, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(run(pipeline, block), block);
}

// The gate compares the block's largest absolute sample with 10^(dB/20) and passes or silences the
// block as a whole. At -20 dB the limit is about 0.1; a single sample of exactly that size, even a
// negative one, keeps the block.
TEST_F(BlockStages, OutputGateAtItsThreshold) {
  const float a = std::pow(10.0f, -20.0f / 20.0f);
  std::vector<float> at_threshold(kBlockSize, 0.0f);
  at_threshold[17] = -a;
  std::vector<float> below(kBlockSize, 0.0f);
  // The largest float below the limit, so the two blocks differ by the smallest possible step
  // around it.
  below[17] = std::nextafter(a, 0.0f);
  std::vector<float> full_scale(kBlockSize, 0.5f);
  full_scale[3] = 1.0f;
  std::vector<float> quiet(kBlockSize, 1e-6f);
  struct Case {
    const char* what;
    float gate_db;
    const std::vector<float>* block;
    bool silent;
  };
  const std::vector<Case> cases = {
      {"peak equal to the gate amplitude passes", -20.0f, &at_threshold, false},
      {"peak just below is silenced", -20.0f, &below, true},
      {"gate off passes however quiet", -kInf, &quiet, false},
      {"NaN gate is off", std::numeric_limits<float>::quiet_NaN(), &quiet, false},
      {"0 dBFS passes a block reaching 1.0", 0.0f, &full_scale, false},
      {"0 dBFS silences a block below 1.0", 0.0f, &below, true},
      {"an amplitude that underflows to 0 is off", -1000.0f, &quiet, false},
  };
  auto pipeline = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_settings().output_gate_threshold_db.store(c.gate_db);
    EXPECT_EQ(run(pipeline, *c.block), c.silent ? std::vector<float>(kBlockSize, 0.0f) : *c.block);
  }
}

// A block is silent when muted, or when push-to-talk is on and the key is not held. Mute wins over
// a held key, and the key means nothing while push-to-talk is off.
TEST_F(BlockStages, MuteAndPushToTalk) {
  struct Case {
    bool muted, ptt_mode, key_held, silent;
  };
  const std::vector<Case> cases = {
      {false, false, false, false}, {true, false, false, true}, {false, true, false, true},
      {false, true, true, false},   {true, true, true, true},   {false, false, true, false},
  };
  auto pipeline = make();
  const auto block = ramp();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "muted " << c.muted << " ptt " << c.ptt_mode << " held " << c.key_held);
    engine_settings().muted.store(c.muted);
    engine_settings().ptt_mode_enabled.store(c.ptt_mode);
    engine_settings().ptt_key_held.store(c.key_held);
    EXPECT_EQ(run(pipeline, block), c.silent ? std::vector<float>(kBlockSize, 0.0f) : block);
  }
  // Mute acts whether or not the gate is on.
  engine_settings().ptt_mode_enabled.store(false);
  engine_settings().muted.store(true);
  // The ramp's peak of 0.24 is far above this gate's amplitude of 0.000001, so the silence can
  // only come from the mute.
  engine_settings().output_gate_threshold_db.store(-120.0f);
  EXPECT_EQ(run(pipeline, block), std::vector<float>(kBlockSize, 0.0f));
}

// The order of the two bounds decides what NaN becomes, because fmin and fmax return the other
// operand: applying the lower bound first gives -0.25, applying the upper bound first would give
// +0.25.
TEST_F(BlockStages, HardClipMapsNaNToMinusThreshold) {
  BlockPipeline pipeline(TransformHost{kind::TestHardClip{0.25f}, make_builtin_effect(kind::TestHardClip{0.25f})},
                         nullptr, live_, health_, clock_);
  std::vector<float> block(kBlockSize, 0.1f);
  block[0] = 0.9f;
  block[1] = -3.0f;
  block[2] = std::numeric_limits<float>::quiet_NaN();
  block[3] = 0.25f;
  auto out = run(pipeline, block);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], -0.25f);
  EXPECT_EQ(out[2], -0.25f);
  EXPECT_EQ(out[3], 0.25f);
  EXPECT_EQ(out[4], 0.1f);
}

// The manual clock moves only when told to, so the health stamps can be compared exactly: the
// second is 10 ms after the first.
TEST_F(BlockStages, StampsHealthAndKeepsTheLastSixtyTimings) {
  auto pipeline = make();
  health_->last_block_ms.store(0);
  run(pipeline, ramp());
  EXPECT_EQ(health_->last_block_ms.load(), 1'800'000'000'000ULL);
  clock_.advance_ms(10);
  run(pipeline, ramp());
  EXPECT_EQ(health_->last_block_ms.load(), 1'800'000'000'010ULL);
  // With the two runs above this makes 72 blocks, more than the history holds, so its size must
  // stop at the capacity.
  for (int i = 0; i < 70; ++i) run(pipeline, ramp());
  EXPECT_EQ(pipeline.timing().size(), TimingHistory::kCapacity);

  TimingHistory history;
  for (int i = 0; i < 65; ++i) history.push(std::chrono::nanoseconds(i));
  // Index 0 is the oldest entry kept: of the pushed values 0 to 64 the first five have been pushed
  // out, leaving 5 at the front and 64 at the end.
  EXPECT_EQ(history.at(0), std::chrono::nanoseconds(5));
  EXPECT_EQ(history.at(59), std::chrono::nanoseconds(64));
}

}  // namespace
}  // namespace quorvane::engine
