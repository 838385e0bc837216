// How often a page whose process ended is loaded again.
#include <gtest/gtest.h>

#include <chrono>

#include "shell/reload_budget.hpp"

namespace quorvane::shell {
namespace {

TEST(ReloadBudget, ThreeReloadsInAnyMinuteThenNoMore) {
  using namespace std::chrono_literals;
  const auto t0 = ReloadBudget::Clock::time_point{} + 1h;
  ReloadBudget budget(3, 1min);
  EXPECT_TRUE(budget.allow(t0));
  EXPECT_TRUE(budget.allow(t0 + 10s));
  EXPECT_TRUE(budget.allow(t0 + 20s));
  EXPECT_FALSE(budget.allow(t0 + 59s)) << "a fourth within the minute";
  EXPECT_FALSE(budget.allow(t0 + 59s)) << "a refusal spends nothing, and grants nothing";
  // The first reload leaves the window: one more is allowed, then the window
  // holds three again.
  EXPECT_TRUE(budget.allow(t0 + 60s));
  EXPECT_FALSE(budget.allow(t0 + 61s));
  // Deaths far apart are always reloaded.
  ReloadBudget sparse(3, 1min);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sparse.allow(t0 + i * 25s)) << i;
}

}  // namespace
}  // namespace quorvane::shell
