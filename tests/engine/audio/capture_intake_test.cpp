// Taking blocks from the capture ring: a backlog of up to one delivery, the
// processing allowance and two blocks is carried on; beyond that the older
// blocks are dropped and the block taken crossfades into the newest whole one.
#include "engine/audio/capture_intake.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::engine {
namespace {

TEST(CaptureIntake, KeepsASmallBacklogAndDropsALargeOneInWholeBlocks) {
  struct Case {
    uint32_t period;       // what the input device delivers per callback
    size_t queued_blocks;  // blocks in the ring when one is taken
    size_t dropped_blocks;
    uint32_t allowance = 0;  // samples: how long blocks lately took to process
  };
  constexpr size_t kBlock = 8;
  for (const Case& c : {Case{8, 3, 0}, Case{8, 4, 2}, Case{8, 10, 8}, Case{24, 5, 0}, Case{24, 6, 2}, Case{0, 3, 0},
                        Case{8, 4, 0, 16}, Case{8, 6, 2, 16}}) {
    SCOPED_TRACE(::testing::Message() << "period " << c.period << ", " << c.queued_blocks << " blocks queued");
    auto pacing = std::make_shared<PathPacing>();
    pacing->capture_period.store(c.period);
    pacing->processing_allowance.store(c.allowance);
    AudioPathCounters counters;
    CaptureIntake intake(kBlock, pacing);
    Ring ring = make_ring(100);
    for (size_t i = 0; i < c.queued_blocks * kBlock; ++i) ASSERT_TRUE(ring.producer.push(static_cast<float>(i)));
    std::vector<float> block(kBlock);
    intake.take(ring.consumer, block, &counters);
    EXPECT_EQ(counters.capture_trimmed.load(), c.dropped_blocks * kBlock);
    EXPECT_EQ(ring.consumer.len(), (c.queued_blocks - 1 - c.dropped_blocks) * kBlock);
    if (c.dropped_blocks == 0) {
      for (size_t i = 0; i < kBlock; ++i) EXPECT_EQ(block[i], static_cast<float>(i));
    } else {
      // From the oldest block into the newest taken: it starts where the
      // stream left off and ends where what is left goes on.
      const float newest = static_cast<float>(c.dropped_blocks * kBlock);
      EXPECT_NEAR(block.front(), 0.0f, 0.5f + newest * 0.1f);
      EXPECT_NEAR(block.back(), newest + kBlock - 1, 0.5f + newest * 0.1f);
    }
  }
}

}  // namespace
}  // namespace quorvane::engine
