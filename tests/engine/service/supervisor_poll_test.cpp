// The supervisor's decision, poll by poll, with the clock and the health
// record driven by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "engine/service/supervisor_poll.hpp"

namespace quorvane::engine::testing {
namespace {

// A fixed start time in milliseconds, so each poll time below reads as an offset from the run's
// start.
constexpr uint64_t kStart = 1'800'000'000'000ULL;

class SupervisorPollTest : public ::testing::Test {
 protected:
  void SetUp() override { begin_run(kStart); }
  // Puts the health record in the state of a run that began at `at`. The recovery count, the time
  // of the last recovery and state_ are left alone, so they carry over a restart; the rate limit
  // test relies on that.
  void begin_run(uint64_t at) {
    health_.running.store(true);
    health_.recovery_pending.store(false);
    health_.run_start_ms.store(at);
    health_.last_block_ms.store(at);
  }
  std::optional<RecoveryCause> poll(uint64_t now) { return supervisor_poll(config_, now, health_, state_); }
  // The engine's restart after a recovery: the dispatcher's stop and start.
  void restart(uint64_t at) { begin_run(at); }
  void set_levels(float input, float output) {
    health_.sidecar_input_level.store(input);
    health_.sidecar_output_level.store(output);
  }

  SupervisorConfig config_;
  EngineHealth health_;
  SupervisorPollState state_;
};

// The grace lasts 8,000 ms and the hang threshold is 5,000 ms. With the last block at 10,000, the
// poll at 15,000 sees a gap of exactly 5,000 and stays silent, while 15,001 sees 5,001 and fires.
// The poll at 8,000 comes before the stored block time, which must not count as a huge unsigned
// gap.
TEST_F(SupervisorPollTest, HangIsDetectedOnlyAfterTheGraceAndStrictlyAboveTheThreshold) {
  struct Case {
    uint64_t at;
    std::optional<uint64_t> hang_ms;
  };
  // Within the grace nothing is checked even with no block at all.
  health_.last_block_ms.store(kStart - 100'000);
  EXPECT_FALSE(poll(kStart + 7'999));
  health_.last_block_ms.store(kStart + 10'000);  // blocks stop 10 s into the run
  for (const Case& c :
       {Case{kStart + 8'000, std::nullopt}, Case{kStart + 15'000, std::nullopt}, Case{kStart + 15'001, 5'001}}) {
    auto cause = poll(c.at);
    ASSERT_EQ(cause.has_value(), c.hang_ms.has_value()) << c.at - kStart;
    if (cause) {
      EXPECT_EQ(*cause, (RecoveryCause{RecoveryCause::Hang{*c.hang_ms}}));
    }
  }
  EXPECT_TRUE(health_.recovery_pending.load());
  EXPECT_EQ(health_.last_recovery_ms.load(), kStart + 15'001);
  EXPECT_EQ(health_.recovery_count.load(), 1u);
  EXPECT_EQ(poll(kStart + 30'000), std::nullopt) << "pending: no second cause";
  // The restart begins a new run: the grace applies again.
  restart(kStart + 31'000);
  // 7,999 ms into the new run the gap is also 7,999 ms, above the threshold, so the grace alone
  // holds this poll back.
  EXPECT_EQ(poll(kStart + 38'999), std::nullopt);
  health_.last_block_ms.store(kStart + 38'990);
  EXPECT_EQ(poll(kStart + 39'000), std::nullopt) << "blocks flow again";
}

// The 60 s gap would count as a hang in every poll here, so the flags alone decide. The last poll
// proves it by firing once both are back to normal.
TEST_F(SupervisorPollTest, StoppedOrPendingEngineIsSkipped) {
  health_.last_block_ms.store(kStart);
  health_.running.store(false);
  EXPECT_FALSE(poll(kStart + 60'000));
  health_.running.store(true);
  health_.recovery_pending.store(true);
  EXPECT_FALSE(poll(kStart + 60'000));
  EXPECT_EQ(health_.recovery_count.load(), 0u);
  health_.recovery_pending.store(false);
  EXPECT_TRUE(poll(kStart + 60'000));
}

TEST_F(SupervisorPollTest, ClockBeforeTheEpochSkipsEveryPoll) {
  health_.last_block_ms.store(0);
  EXPECT_FALSE(poll(0));
}

// Each round polls eleven times, breaks the streak once and starts over. If a breaker left the
// count standing, the next round would reach twelve on its first poll and fail.
TEST_F(SupervisorPollTest, LoudOnQuietNeedsTwelveConsecutivePolls) {
  config_.output_sanity = true;
  uint64_t now = kStart + 8'000;
  // Sends up to `polls` qualifying polls 500 ms apart and stops at the first cause. The block time
  // moves along with the clock, so no hang can fire in place of the level check.
  auto qualifying = [&](int polls) {
    for (int i = 0; i < polls; ++i) {
      now += 500;
      health_.last_block_ms.store(now);
      set_levels(0.001f, 0.2f);
      auto cause = poll(now);
      if (cause) return cause;
    }
    return std::optional<RecoveryCause>{};
  };
  // Each way of breaking the streak starts the count again.
  const std::function<void()> breakers[] = {
      [&] { set_levels(0.01f, 0.2f); },   // input not strictly below quiet
      [&] { set_levels(0.001f, 0.05f); }, // output not strictly above loud
      [&] { health_.running.store(false); },
      [&] { health_.recovery_pending.store(true); },
  };
  for (const auto& breaker : breakers) {
    EXPECT_FALSE(qualifying(11));
    now += 500;
    health_.last_block_ms.store(now);
    breaker();
    EXPECT_FALSE(poll(now));
    // The flags have to be restored here, because the qualifying polls set the levels again but
    // not the flags.
    health_.running.store(true);
    health_.recovery_pending.store(false);
  }
  EXPECT_FALSE(qualifying(11));
  auto cause = qualifying(1);
  ASSERT_TRUE(cause);
  const auto* loud = std::get_if<RecoveryCause::LoudOnQuiet>(&cause->cause);
  ASSERT_NE(loud, nullptr);
  // 20 * log10(0.001) is -60, and 20 * log10(0.2) is about -13.979, which the description rounds
  // to -14.0.
  EXPECT_NEAR(loud->input_dbfs, -60.0f, 1e-4);
  EXPECT_NEAR(loud->output_dbfs, -13.979f, 1e-3);
  EXPECT_EQ(cause->description(), "model hallucination detected (input -60.0 dBFS, output -14.0 dBFS)");
  EXPECT_EQ(state_.loud_on_quiet_polls, 0u) << "a recovery resets the count";
}

TEST_F(SupervisorPollTest, LoudOnQuietIsOffByDefaultAndNeverFiresOnZeroLevels) {
  set_levels(0.0f, 0.9f);
  for (int i = 1; i <= 30; ++i) {
    health_.last_block_ms.store(kStart + 8'000 + i * 500);
    EXPECT_FALSE(poll(kStart + 8'000 + i * 500));
  }
  config_.output_sanity = true;
  set_levels(0.0f, 0.0f);  // transforms that do not write the levels
  // The index runs on from 31 so that the clock keeps moving forward. Thirty polls are well past
  // the twelve a streak needs.
  for (int i = 31; i <= 60; ++i) {
    health_.last_block_ms.store(kStart + 8'000 + i * 500);
    EXPECT_FALSE(poll(kStart + 8'000 + i * 500));
  }
}

// Levels below 1e-9 become minus infinity; 1e-9 itself still gives a finite value.
TEST_F(SupervisorPollTest, ZeroInputLevelPrintsMinusInfinity) {
  EXPECT_TRUE(std::isinf(to_dbfs(0.0f)) && to_dbfs(0.0f) < 0);
  EXPECT_TRUE(std::isinf(to_dbfs(0.999e-9f)));
  EXPECT_FALSE(std::isinf(to_dbfs(1e-9f)));
  EXPECT_EQ((RecoveryCause{RecoveryCause::LoudOnQuiet{to_dbfs(0.0f), to_dbfs(1.0f)}}).description(),
            "model hallucination detected (input -inf dBFS, output 0.0 dBFS)");
}

// The first five recoveries come 10 s apart without any wait. From then on a full 60 s must have
// passed since the last recovery, and exactly 60,000 ms is enough.
TEST_F(SupervisorPollTest, AfterFiveRecoveriesAtMostOnePerMinute) {
  uint64_t now = kStart;
  uint64_t fifth = 0;
  for (int i = 1; i <= 5; ++i) {
    now += 10'000;
    // A gap of 9,000 ms, above the 5,000 ms threshold.
    health_.last_block_ms.store(now - 9'000);
    ASSERT_TRUE(poll(now)) << i;
    fifth = now;
    // The restart also clears the pending flag, without which the next poll would be skipped.
    restart(now - 8'000);  // a run old enough to be out of its grace
    health_.last_block_ms.store(now - 8'000);
  }
  EXPECT_EQ(health_.recovery_count.load(), 5u);
  // A sixth hang 20 s after the fifth recovery waits for 60 s after it.
  now = fifth + 20'000;
  EXPECT_FALSE(poll(now));
  EXPECT_FALSE(poll(fifth + 59'999));
  auto sixth = poll(fifth + 60'000);
  ASSERT_TRUE(sixth);
  EXPECT_EQ(health_.recovery_count.load(), 6u);
  EXPECT_EQ(health_.last_recovery_ms.load(), fifth + 60'000);
  restart(fifth + 60'000 - 8'000);
  health_.last_block_ms.store(fifth + 60'000 - 8'000);
  // The wait is now measured from the sixth recovery at 60,000, so 119,999 is 1 ms too early.
  EXPECT_FALSE(poll(fifth + 119'999)) << "the count is never set back";
  EXPECT_TRUE(poll(fifth + 120'000));
}

}  // namespace
}  // namespace quorvane::engine::testing
