/*
 * Checks when a PoisonMutex refuses its lock: after an exception, or while held.
 */
#include "common/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvane {
namespace {

TEST(PoisonMutex, AnExceptionWhileHeldPoisonsForGood) {
  PoisonMutex<int> m(1);
  // This guard is a temporary, released at once, so the lock below can succeed.
  ASSERT_TRUE(m.lock());
  try {
    auto g = m.lock();
    **g = 2;
    throw std::runtime_error("abort");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_FALSE(m.lock());
  EXPECT_FALSE(m.try_lock());
}

TEST(PoisonMutex, TryLockFailsWhileHeld) {
  PoisonMutex<int> m;
  auto held = m.lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.try_lock());
}

}  // namespace
}  // namespace quorvane
