// The transform thread's wake-up: a notification is never lost between a
// producer that queues and signals and a consumer that looks, then waits.
#include "engine/audio/block_signal.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "engine/audio/ring.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;

TEST(BlockSignal, ANotificationBeforeTheWaitCountsAndRepeatsFoldIntoOne) {
  BlockSignal signal;
  EXPECT_FALSE(signal.wait_for(0us));
  signal.notify();
  signal.notify();
  signal.notify();
  EXPECT_TRUE(signal.wait_for(0us));
  EXPECT_FALSE(signal.wait_for(1ms)) << "three notifications before one wait wake it once";
}

TEST(BlockSignal, WakesAWaitingThread) {
  BlockSignal signal;
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken.store(signal.wait_for(std::chrono::seconds(60))); });
  std::this_thread::sleep_for(5ms);
  signal.notify();
  waiter.join();
  EXPECT_TRUE(woken.load());
}

// The input callback's pattern against the transform thread's: the producer
// queues samples and signals once a block waits; the consumer takes blocks
// while there are any and otherwise waits. A lost wake-up would leave the
// consumer waiting with a block queued until its (long) limit.
TEST(BlockSignal, NoWakeUpIsLostUnderRandomTiming) {
  constexpr size_t kBlock = 48;
  constexpr size_t kBlocks = 20000;
  Ring ring = make_ring(kBlock * 8);
  BlockSignal signal;
  std::thread producer([&, out = std::move(ring.producer)]() mutable {
    std::mt19937 rng(3);
    std::vector<float> chunk(kBlock);
    size_t sent = 0;
    while (sent < kBlocks * kBlock) {
      const size_t want = std::min<size_t>(1 + rng() % kBlock, kBlocks * kBlock - sent);
      sent += out.push_slice(std::span(chunk).first(want));
      if (out.capacity() - out.free_len() >= kBlock) signal.notify();
      if (rng() % 4 == 0) std::this_thread::yield();
    }
  });
  std::vector<float> block(kBlock);
  size_t taken = 0, timeouts = 0;
  while (taken < kBlocks) {
    if (ring.consumer.len() < kBlock) {
      if (!signal.wait_for(std::chrono::seconds(20))) ++timeouts;
      if (timeouts > 0) break;
      continue;
    }
    ring.consumer.pop_slice(block);
    ++taken;
  }
  producer.join();
  EXPECT_EQ(timeouts, 0u);
  EXPECT_EQ(taken, kBlocks);
}

}  // namespace
}  // namespace quorvane::engine
