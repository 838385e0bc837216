/*
 * Runs every kind in one shared table through the factory and checks what all built-in effects
 * must have in common: the block size, a name that leads back to the same kind, no allocation
 * while processing, and no state shared between instances. A new built-in kind is covered only
 * once it is in the table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/effects/builtin_effects.hpp"
#include "signals.hpp"
#include "test_heap.hpp"

namespace quorvane::engine {
namespace {

// The clip's 0.05 matters: the first test looks each kind up by its name and expects an equal
// value back, parameters included.
const TransformKind kBuiltinKinds[] = {
    kind::Passthrough{}, kind::TestHardClip{0.05f}, kind::PilotRadio{},   kind::Telephone{}, kind::Megaphone{},
    kind::Robot{},       kind::CleanStudioMic{},    kind::PodcastVoice{}, kind::Reverb{},    kind::Demon{},
    kind::Autotune{},
};

TEST(BuiltinEffects, FactoryBuildsEveryBuiltinKind) {
  for (const auto& k : kBuiltinKinds) {
    auto effect = make_builtin_effect(k);
    ASSERT_NE(effect, nullptr) << spec_name(k);
    EXPECT_EQ(effect->block_size(), kBlockSize) << spec_name(k);
    EXPECT_EQ(effect->failure(), std::nullopt);
    EXPECT_EQ(effect->child(), nullptr);
    // Every spec name reaches the same kind through the renderer's lookup.
    EXPECT_EQ(builtin_kind_from_spec_name(spec_name(k)), k);
  }
  // Kinds that are not built in give a null pointer, so a caller has to check before using the
  // result.
  EXPECT_EQ(make_builtin_effect(kind::SidecarPassthrough{}), nullptr);
  EXPECT_EQ(make_builtin_effect(kind::RvcSidecarEcho{}), nullptr);
  EXPECT_EQ(make_builtin_effect(kind::Rvc{"m", std::nullopt, 0.0f, 0.0f}), nullptr);
}

TEST(BuiltinEffects, ProcessNeverAllocates) {
  // Voice-like input: a varying tone over noise, then silence, then loud.
  std::vector<float> input = testing::sine(180.0, 0.3, 48000);
  const auto noise = testing::white_noise(0.05, input.size());
  for (size_t i = 0; i < input.size(); ++i) input[i] += noise[i];
  input.resize(input.size() + 9600, 0.0f);
  const auto loud = testing::square(300.0, 1.0, 9600);
  input.insert(input.end(), loud.begin(), loud.end());
  // Cuts off the incomplete last block, because the loop below takes full blocks and a subspan
  // past the end would be undefined.
  input.resize(input.size() / kBlockSize * kBlockSize);

  for (const auto& k : kBuiltinKinds) {
    auto effect = make_builtin_effect(k);
    std::vector<float> out(kBlockSize);
    // The counter starts after the effect and the output buffer exist, so allocation during
    // construction is allowed and only process is measured.
    testing::AllocationCounter counter;
    for (size_t at = 0; at < input.size(); at += kBlockSize)
      effect->process(std::span<const float>(input).subspan(at, kBlockSize), out);
    EXPECT_EQ(counter.count(), 0u) << spec_name(k);
  }
}

TEST(BuiltinEffects, FreshEffectsGiveIdenticalOutput) {
  // No state is shared between two effects of one kind (each start is fresh).
  const auto input = testing::white_noise(0.2, 4800);
  for (const auto& k : kBuiltinKinds) {
    // Both effects exist before either runs, and one handles the whole input before the other
    // starts, so shared state would make the outputs differ.
    auto a = make_builtin_effect(k);
    auto b = make_builtin_effect(k);
    EXPECT_EQ(testing::run_blocks(*a, input), testing::run_blocks(*b, input)) << spec_name(k);
  }
}

}  // namespace
}  // namespace quorvane::engine
