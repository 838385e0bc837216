// The chunk-size auto-adjust, evaluation by evaluation, with a manual clock,
// its own settings and statistics records and a live control record.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/diag.hpp"
#include "engine/audio/chunk_auto_adjust.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
// The expected lines give the budget as 30.0 ms, so 31 ms is just over it and 2 ms well under.
constexpr auto kFast = 2ms;
constexpr auto kSlow = 31ms;

// Time moves only when a helper advances the clock, so results don't depend on the machine's
// speed. Each begin() makes a fresh ChunkAutoAdjust, while the clock, statistics and timing
// history carry on from the run before it in the same test.
class ChunkAutoAdjustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    diag::set_observer([this](std::string_view line) {
      if (!line.starts_with("[quorvane] auto-adjust:")) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // The observer holds this fixture's address, so it has to go before the fixture does.
  void TearDown() override { diag::set_observer(nullptr); }

  // A new engine run with the chunk-size override as it is now.
  void begin(uint32_t override_ms = 0) {
    // Stored first because the run takes its baseline from the override; 0 stands for the default
    // of 480 ms.
    settings_.chunk_size_override_ms.store(override_ms);
    adjust_.emplace(480, clock_, settings_, stats_, &live_);
  }
  // `count` blocks of 10 ms whose transform call took `call`.
  void blocks(int count, std::chrono::nanoseconds call = kFast) {
    for (int i = 0; i < count; ++i) {
      clock_.advance_ms(10);
      timing_.push(call);
      adjust_->evaluate(timing_);
    }
  }
  void seconds(int s, std::chrono::nanoseconds call = kFast) { blocks(s * 100, call); }
  // 60 calls of which `slow` are over budget (the slow ones last).
  void timing_with(int slow) {
    for (int i = 0; i < 60 - slow; ++i) timing_.push(kFast);
    for (int i = 0; i < slow; ++i) timing_.push(kSlow);
  }
  void evaluate_once() {
    clock_.advance_ms(10);
    adjust_->evaluate(timing_);
  }
  // Events and total add up until an evaluation takes them, while the largest drop is overwritten
  // by each report.
  void report_drops(uint32_t events, uint32_t total_ms, uint32_t max_ms) {
    stats_.drop_events.fetch_add(events);
    stats_.dropped_ms_total.fetch_add(total_ms);
    stats_.dropped_ms_max.store(max_ms);
  }
  uint32_t chunk() const { return settings_.chunk_size_override_ms.load(); }
  // The lines the auto-adjust posted as records, written as a control
  // thread would.
  std::vector<std::string> lines() {
    // Drained before locking: draining runs the observer, which locks the same mutex.
    diag::drain_realtime();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear_lines() {
    diag::drain_realtime();
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // A user pick through the setter's two writes.
  void user_picks(uint32_t ms) {
    // The change time is what marks a user's pick: tests that write the override alone keep the
    // old baseline.
    settings_.chunk_size_override_ms.store(ms);
    settings_.chunk_size_changed_at_ms.store(clock_.wall_ms());
  }

  ManualClock clock_;
  EngineSettings settings_;
  SidecarStats stats_;
  LiveAudioControl live_;
  TimingHistory timing_;
  std::optional<ChunkAutoAdjust> adjust_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ChunkAutoAdjustTest, SlowBlocksStepUpAtFifteenOfSixty) {
  // 14 slow calls leave 46 fast ones and change nothing; 15 of 60, a quarter, steps up.
  for (int slow : {14, 15}) {
    timing_.clear();
    clear_lines();
    begin();
    seconds(5);
    timing_with(slow);
    evaluate_once();
    if (slow == 14) {
      EXPECT_EQ(chunk(), 0u);
      EXPECT_TRUE(lines().empty());
      continue;
    }
    EXPECT_EQ(chunk(), 800u);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "[quorvane] auto-adjust: 15/60 blocks over 30.0 ms budget — bumping chunk_ms 480 → 800"});
    EXPECT_EQ(live_.take_chunk_ms(), 800u);
    EXPECT_EQ(settings_.pending_adjust_to_ms.load(), 800u);
    EXPECT_EQ(settings_.pending_adjust_direction.load(), 1u);
    EXPECT_EQ(timing_.size(), 0u) << "history emptied by the change";
  }
}

TEST_F(ChunkAutoAdjustTest, DropThresholdsAndTierSkips) {
  struct Case {
    uint32_t start_chunk;
    uint32_t events, total_ms, max_ms, excess;
    uint32_t expected;
    std::string line;  // "" when no change
  };
  // Three events or 300 ms in total cause a step, and a single drop of 250 ms skips a tier: 480
  // goes to 1024 instead of 800. 900 lies between tiers, so its next is 1024 and the one after
  // that 1500. From 1024 the skip still ends at 1500.
  const Case cases[] = {
      {480, 2, 10, 5, 0, 480, ""},
      {480, 3, 10, 5, 0, 800,
       "[quorvane] auto-adjust: sidecar reported 3 input-backlog drop event(s) in last 15 s — bumping chunk_ms 480 → "
       "800"},
      {480, 1, 299, 200, 0, 480, ""},
      {480, 1, 300, 200, 0, 800,
       "[quorvane] auto-adjust: sidecar dropped 300 ms of voiced audio in last 15 s — bumping chunk_ms 480 → 800"},
      {480, 3, 600, 250, 0, 1024,
       "[quorvane] auto-adjust: sidecar reported 3 input-backlog drop event(s) in last 15 s — bumping chunk_ms 480 → "
       "1024 (skipping a tier — single drop 250 ms)"},
      {900, 3, 600, 250, 0, 1500,
       "[quorvane] auto-adjust: sidecar reported 3 input-backlog drop event(s) in last 15 s — bumping chunk_ms 900 → "
       "1500 (skipping a tier — single drop 250 ms)"},
      {480, 3, 600, 249, 0, 800,
       "[quorvane] auto-adjust: sidecar reported 3 input-backlog drop event(s) in last 15 s — bumping chunk_ms 480 → "
       "800"},
      {900, 3, 600, 249, 0, 1024,
       "[quorvane] auto-adjust: sidecar reported 3 input-backlog drop event(s) in last 15 s — bumping chunk_ms 900 → "
       "1024"},
      {1024, 3, 600, 400, 0, 1500,
       "[quorvane] auto-adjust: sidecar reported 3 input-backlog drop event(s) in last 15 s — bumping chunk_ms 1024 → "
       "1500 (skipping a tier — single drop 400 ms)"},
      // The backlog reason never skips, even with a large drop.
      {480, 0, 400, 400, 3, 800,
       "[quorvane] auto-adjust: sidecar input backlog held high for 3 consecutive samples — preempting glitch — "
       "bumping chunk_ms 480 → 800"},
      {480, 0, 0, 0, 2, 480, ""},
  };
  for (const Case& c : cases) {
    clear_lines();
    begin(c.start_chunk == 480 ? 0 : c.start_chunk);
    seconds(5);
    stats_.consecutive_excess.store(c.excess);
    report_drops(c.events, c.total_ms, c.max_ms);
    evaluate_once();
    EXPECT_EQ(settings_.chunk_size_override_ms.load() == 0 ? 480u : chunk(), c.expected) << c.line;
    EXPECT_EQ(lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    if (!c.line.empty()) {
      EXPECT_EQ(stats_.consecutive_excess.load(), 0u);
    }
    // The statistics outlive begin(), so what is left here would carry into the next case.
    stats_.consecutive_excess.store(0);
    stats_.dropped_ms_max.store(0);
  }
}

TEST_F(ChunkAutoAdjustTest, DropsAreCountedOverFifteenSeconds) {
  begin();
  seconds(5);
  // The two reports total 200 ms, under the 300 ms limit, so only the event count can cause the
  // step. They are taken at 5.01 s and 19.02 s, 14.01 s apart; in the second half the gap is 15.01
  // s and the first two events have left the window.
  report_drops(2, 100, 50);
  evaluate_once();
  seconds(14);
  report_drops(1, 100, 50);
  evaluate_once();
  EXPECT_EQ(chunk(), 800u) << "three events within 15 s";

  // Two events 15 s apart are never three in the window.
  begin();
  seconds(5);
  report_drops(2, 10, 5);
  evaluate_once();
  seconds(15);
  report_drops(1, 10, 5);
  evaluate_once();
  EXPECT_EQ(chunk(), 0u);
}

TEST_F(ChunkAutoAdjustTest, NothingInTheFirstFiveSecondsOrWhenSwitchedOff) {
  begin();
  report_drops(50, 5000, 500);
  // 499 blocks of 10 ms end at 4.99 s, and the next one reaches 5 s. The 500 ms drop then skips a
  // tier, hence 1024 and not 800.
  blocks(499, kSlow);
  EXPECT_EQ(chunk(), 0u);
  blocks(1, kSlow);
  EXPECT_EQ(chunk(), 1024u) << "the first evaluation takes everything reported so far";

  // Switched off, slow calls and drops change nothing, yet a user pick still moves the baseline
  // and writes its line.
  settings_.auto_adjust_enabled.store(false);
  clear_lines();
  begin(0);
  report_drops(50, 5000, 500);
  seconds(60, kSlow);
  EXPECT_EQ(chunk(), 0u);
  user_picks(300);
  evaluate_once();
  EXPECT_EQ(lines(), std::vector<std::string>{"[quorvane] auto-adjust: user picked chunk_ms 300 — new baseline (was "
                                              "480); pausing auto-adjust for 90 s"});
  EXPECT_EQ(adjust_->baseline_ms(), 300u);
}

TEST_F(ChunkAutoAdjustTest, AUserPickPausesForNinetySecondsAndKeepsTheDrops) {
  begin();
  seconds(10);
  user_picks(300);
  seconds(1);
  report_drops(4, 20, 10);
  // Ends 89 s after the pick; the next second completes the 90. Until then the drops stay in the
  // statistics, so they count as new when finally taken. The step from 300 goes straight to 800,
  // without the stop at 480 that calm steps make.
  seconds(88, kSlow);
  EXPECT_EQ(chunk(), 300u);
  seconds(1);
  EXPECT_EQ(chunk(), 800u);
  EXPECT_EQ(
      lines().back(),
      "[quorvane] auto-adjust: sidecar reported 4 input-backlog drop event(s) in last 15 s — bumping chunk_ms 300 "
      "→ 800");
}

TEST_F(ChunkAutoAdjustTest, SafestTierLeavesTheUserInControlAndWaitsTenSeconds) {
  // 2000 ms is above 1500, the largest size the steps in these tests reach, so there is no tier to
  // move to. The attempt still clears the backlog count and starts the 10 s wait.
  begin(2000);
  seconds(5);
  stats_.consecutive_excess.store(5);
  evaluate_once();
  EXPECT_EQ(chunk(), 2000u);
  EXPECT_EQ(lines(), std::vector<std::string>{"[quorvane] auto-adjust: sidecar input backlog held high for 5 "
                                              "consecutive samples — preempting glitch but already at safest tier "
                                              "(2000 ms); leaving the user in control"});
  EXPECT_EQ(stats_.consecutive_excess.load(), 0u);
  EXPECT_EQ(settings_.pending_adjust_to_ms.load(), 0u);
  report_drops(3, 10, 5);
  seconds(9);
  EXPECT_EQ(stats_.drop_events.load(), 3u) << "no evaluation within 10 s of the last";
  seconds(1);
  EXPECT_EQ(stats_.drop_events.load(), 0u);
}

TEST_F(ChunkAutoAdjustTest, CalmStepsGoBackToTheBaselineNoFurther) {
  struct Case {
    uint32_t baseline;
    uint32_t before_bump;
    std::vector<uint32_t> steps;
  };
  // With baseline 0, meaning 480, the drops take 1024 to 1500 and calm brings it back through 1024
  // and 800 to 480. With 300, the bump from 480 gives 800 and the way back ends at 300.
  const Case cases[] = {{0, 1024, {1024, 800, 480}}, {300, 480, {480, 300}}, {1024, 1024, {1024}}};
  for (const Case& c : cases) {
    clear_lines();
    begin(c.baseline);
    seconds(5);
    settings_.chunk_size_override_ms.store(c.before_bump);  // as an earlier bump left it
    report_drops(3, 10, 5);
    evaluate_once();
    const uint32_t bumped = chunk();
    ASSERT_GT(bumped, c.before_bump);
    std::vector<uint32_t> seen;
    uint32_t last = bumped;
    // Steps are at least 30 s apart, so looking once a second misses none, and 200 s leaves time
    // for a step below the baseline to show.
    for (int s = 0; s < 200; ++s) {
      seconds(1);
      if (chunk() != last) {
        seen.push_back(chunk());
        last = chunk();
        EXPECT_EQ(settings_.pending_adjust_direction.load(), 2u);
        EXPECT_EQ(settings_.pending_adjust_to_ms.load(), last) << "the page sees only the latest change";
      }
    }
    EXPECT_EQ(seen, c.steps) << c.baseline;
  }
  EXPECT_EQ(lines().at(1),
            "[quorvane] auto-adjust: load calm for 30+ s — stepping chunk_ms 1500 → 1024 (baseline 1024)");
}

TEST_F(ChunkAutoAdjustTest, CalmStepsWaitThirtySecondsAfterEachChange) {
  begin(300);
  seconds(5);
  settings_.chunk_size_override_ms.store(800);
  report_drops(3, 10, 5);
  evaluate_once();  // 800 -> 1024
  ASSERT_EQ(chunk(), 1024u);
  // The bump came at 5.01 s and this ends at 34.01 s. The step to 800 falls in the next two
  // seconds, and the wait for 480 starts over from there.
  seconds(29);
  EXPECT_EQ(chunk(), 1024u);
  seconds(2);  // the step comes 30 s after the bump
  EXPECT_EQ(chunk(), 800u);
  seconds(28);
  EXPECT_EQ(chunk(), 800u);
  seconds(2);
  EXPECT_EQ(chunk(), 480u);
  // Six slow calls in every sixty hold the last step down back.
  for (int i = 0; i < 6000; ++i) {
    clock_.advance_ms(10);
    // Six of sixty is too many to be calm and too few for the fifteen that step up, so the size
    // holds.
    timing_.push(i % 10 == 0 ? kSlow : kFast);
    adjust_->evaluate(timing_);
  }
  EXPECT_EQ(chunk(), 480u);
  // The 30 s have long passed, so the step comes once fast calls have pushed the slow ones out of
  // the sixty that are judged.
  seconds(1);
  EXPECT_EQ(chunk(), 300u);
}

}  // namespace
}  // namespace quorvane::engine
