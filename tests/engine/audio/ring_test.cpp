/*
 * Sends rising numbers through small rings and checks that they come out in order, with counts
 * that match what really moved. Samples enter at the producer end and leave at the consumer end.
 * Transfers beyond the free space or the fill are cut short, not refused. Either end can be moved
 * out and used after the Ring itself is gone.
 */
#include "engine/audio/ring.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::engine {
namespace {

TEST(Ring, KeepsOrderAcrossTheWrapAndReportsWhatItMoved) {
  Ring ring = make_ring(5);
  std::vector<float> out(5);
  float next = 0.0f;
  float expected = 0.0f;
  // Seven rounds pass 21 samples through a ring of 5, so blocks of three must cross its end.
  for (int round = 0; round < 7; ++round) {
    std::vector<float> in = {next, next + 1, next + 2};
    ASSERT_EQ(ring.producer.push_slice(in), 3u);
    next += 3;
    ASSERT_EQ(ring.consumer.pop_slice(std::span(out).first(3)), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], expected++);
  }
}

TEST(Ring, AFullRingDropsTheNewestAndAnEmptyRingPopsNothing) {
  Ring ring = make_ring(4);
  std::vector<float> in = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.producer.push_slice(in), 4u);
  EXPECT_FALSE(ring.producer.push(7.0f));
  EXPECT_EQ(ring.producer.free_len(), 0u);
  EXPECT_EQ(ring.consumer.len(), 4u);
  std::vector<float> out(6, -1.0f);
  EXPECT_EQ(ring.consumer.pop_slice(out), 4u);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, -1, -1}));
  float sample = -1.0f;
  EXPECT_FALSE(ring.consumer.pop(sample));
  EXPECT_EQ(sample, -1.0f);
}

TEST(Ring, DiscardDropsTheOldestAcrossTheWrap) {
  Ring ring = make_ring(5);
  std::vector<float> out(5);
  ASSERT_EQ(ring.producer.push_slice(std::vector<float>{1, 2, 3, 4}), 4u);
  ASSERT_EQ(ring.consumer.pop_slice(std::span(out).first(3)), 3u);
  ASSERT_EQ(ring.producer.push_slice(std::vector<float>{5, 6, 7, 8}), 4u);  // wraps
  // One sample (4) was left before the second push, so the ring is full with 4 to 8; discarding
  // three leaves 7 and 8.
  EXPECT_EQ(ring.consumer.discard(3), 3u);
  EXPECT_EQ(ring.consumer.pop_slice(out), 2u);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(out[1], 8.0f);
  EXPECT_EQ(ring.consumer.discard(9), 0u);
  EXPECT_EQ(ring.producer.free_len(), 5u);
}

TEST(Ring, EitherEndMayOutliveTheOther) {
  RingConsumer consumer;
  {
    Ring ring = make_ring(8);
    ASSERT_TRUE(ring.producer.push(0.25f));
    consumer = std::move(ring.consumer);
  }
  float sample = 0.0f;
  ASSERT_TRUE(consumer.pop(sample));
  EXPECT_EQ(sample, 0.25f);

  RingProducer producer;
  {
    Ring ring = make_ring(8);
    producer = std::move(ring.producer);
  }
  EXPECT_TRUE(producer.push(1.0f));
}

}  // namespace
}  // namespace quorvane::engine
