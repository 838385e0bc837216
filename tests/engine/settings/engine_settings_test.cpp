/*
 * Checks the starting values of the shared engine settings and the rules for changing them. The
 * settings are reached through one accessor and outlive a single test, so the fixture resets them
 * before and after each one. Setters that can refuse return either success or an error text, and a
 * refusal must leave the stored value as it was. The check functions are tested on their results
 * alone, and the auto-adjust event is tested as a slot that is posted to and then emptied by
 * taking.
 */
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/settings/engine_settings_rules.hpp"

namespace quorvane::engine {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

class EngineSettingsRules : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a test from inheriting changed settings and from passing its own
  // on.
  void SetUp() override { testing::reset_engine_settings(); }
  void TearDown() override { testing::reset_engine_settings(); }
};

TEST_F(EngineSettingsRules, InitialValues) {
  auto& s = engine_settings();
  EXPECT_FALSE(s.muted.load());
  EXPECT_FALSE(s.ptt_mode_enabled.load());
  EXPECT_FALSE(s.ptt_key_held.load());
  EXPECT_TRUE(s.auto_adjust_enabled.load());
  EXPECT_EQ(s.noise_suppression_level.load(), 1);
  EXPECT_EQ(s.acceleration_mode.load(), 0);
  EXPECT_EQ(s.chunk_size_override_ms.load(), 0u);
  EXPECT_EQ(s.chunk_size_changed_at_ms.load(), 0u);
  EXPECT_TRUE(s.vad_gate_enabled.load());
  EXPECT_EQ(s.vad_threshold.load(), 0.5f);
  // An empty optional means the gate is off, so both gates start off.
  EXPECT_EQ(gate_thresholds_db(), std::make_pair(std::optional<float>{}, std::optional<float>{}));
  EXPECT_FALSE(take_auto_chunk_adjust_event().has_value());
  EXPECT_EQ(**s.acceleration_info.lock(), std::nullopt);
}

// The rows run in order on the same settings, so a refused row expects the value left by an
// earlier one. For example, -120.5 and 0.5 both leave the -40 stored by the third row. Infinity of
// either sign switches a gate off, while NaN is refused.
TEST_F(EngineSettingsRules, GateRule) {
  struct Case {
    Gate gate;
    std::optional<float> db;
    std::optional<float> stored;  // nothing: off
    std::string error;            // empty: accepted
  };
  const std::vector<Case> cases = {
      {Gate::Input, -120.0f, -120.0f, ""},
      {Gate::Input, 0.0f, 0.0f, ""},
      {Gate::Input, -40.0f, -40.0f, ""},
      {Gate::Input, -120.5f, -40.0f, "input_gate_threshold_db must be in [-120, 0] dBFS or -inf (off); got -120.5"},
      {Gate::Input, 0.5f, -40.0f, "input_gate_threshold_db must be in [-120, 0] dBFS or -inf (off); got 0.5"},
      {Gate::Input, std::nullopt, std::nullopt, ""},
      {Gate::Input, -40.0f, -40.0f, ""},
      {Gate::Input, kInf, std::nullopt, ""},  // 1e39 read as a 32-bit float
      {Gate::Output, -kInf, std::nullopt, ""},
      {Gate::Output, -6.0f, -6.0f, ""},
      {Gate::Output, 1e-7f, -6.0f, "output_gate_threshold_db must be in [-120, 0] dBFS or -inf (off); got 0.0000001"},
      {Gate::Output, std::numeric_limits<float>::quiet_NaN(), -6.0f,
       "output_gate_threshold_db must be in [-120, 0] dBFS or -inf (off); got NaN"},
  };
  for (const auto& c : cases) {
    auto result = set_gate_threshold_db(c.gate, c.db);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
    auto [input, output] = gate_thresholds_db();
    EXPECT_EQ(c.gate == Gate::Input ? input : output, c.stored);
  }
  // Input was last switched off by the infinity row and output last accepted -6, so setting one
  // gate leaves the other alone.
  EXPECT_EQ(gate_thresholds_db(), std::make_pair(std::optional<float>{}, std::optional<float>{-6.0f}));
}

TEST_F(EngineSettingsRules, MutePushToTalkAndAccelerationMode) {
  // The toggle returns the new state: unmuted becomes true, then false again.
  EXPECT_TRUE(toggle_muted());
  EXPECT_FALSE(toggle_muted());

  // A key marked as held must not survive switching the mode off and on, or talking would start
  // with no key pressed.
  engine_settings().ptt_key_held.store(true);
  set_ptt_mode_enabled(false);
  set_ptt_mode_enabled(true);
  EXPECT_FALSE(engine_settings().ptt_key_held.load());

  EXPECT_TRUE(set_acceleration_mode(2).has_value());
  auto refused = set_acceleration_mode(3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "acceleration_mode must be 0 (auto) | 1 (directml) | 2 (cpu); got 3");
  // The refused 3 leaves the accepted 2 in place.
  EXPECT_EQ(engine_settings().acceleration_mode.load(), 2);
}

// There is room for one event: posting 320 replaces the untaken 480, and taking it leaves nothing
// for a second take. Direction 1 is written as "up" and 2 as "down".
TEST_F(EngineSettingsRules, OnlyTheNewestAutoAdjustEventIsTakenOnce) {
  post_auto_chunk_adjust_event(480, 1);
  post_auto_chunk_adjust_event(320, 2);
  auto event = take_auto_chunk_adjust_event();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->to_json().dump(), R"({"toMs":320,"direction":"down"})");
  EXPECT_FALSE(take_auto_chunk_adjust_event().has_value());
  post_auto_chunk_adjust_event(640, 1);
  EXPECT_EQ(take_auto_chunk_adjust_event()->to_json().dump(), R"({"toMs":640,"direction":"up"})");
}

TEST_F(EngineSettingsRules, LevelsAndValidationTexts) {
  EXPECT_EQ(level_for_page(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  // Infinity becomes 0 and not 1: values that are not finite are dropped before the clamp to [0,
  // 1] could apply.
  EXPECT_EQ(level_for_page(kInf), 0.0f);
  EXPECT_EQ(level_for_page(1.5f), 1.0f);
  EXPECT_EQ(level_for_page(-0.5f), 0.0f);
  EXPECT_EQ(level_for_page(0.25f), 0.25f);

  // Both ends of the range are accepted.
  EXPECT_TRUE(check_vad_threshold(0.05f).has_value());
  EXPECT_TRUE(check_vad_threshold(0.95f).has_value());
  EXPECT_EQ(check_vad_threshold(0.96f).error(), "vad threshold must be in [0.05, 0.95]; got 0.96");
  EXPECT_TRUE(check_noise_suppression_level(2).has_value());
  EXPECT_EQ(check_noise_suppression_level(3).error(),
            "noise_suppression_level must be 0 (light) | 1 (standard) | 2 (aggressive); got 3");
  // Zero lies outside [240, 2000] and is accepted separately as the default; 239 and 2001 miss the
  // range by one on either side.
  EXPECT_TRUE(check_chunk_size_ms(0).has_value());
  EXPECT_TRUE(check_chunk_size_ms(240).has_value());
  EXPECT_TRUE(check_chunk_size_ms(2000).has_value());
  EXPECT_EQ(check_chunk_size_ms(239).error(), "chunk_size_ms must be 0 (default) or in [240, 2000]; got 239");
  EXPECT_EQ(check_chunk_size_ms(2001).error(), "chunk_size_ms must be 0 (default) or in [240, 2000]; got 2001");
}

}  // namespace
}  // namespace quorvane::engine
