// A writer and a reader thread run against one ring with random sizes; the
// reader must see the writer's sequence exactly, without gaps or repeats.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "engine/audio/ring.hpp"

namespace quorvane::engine {
namespace {

TEST(RingStress, TwoThreadsWithRandomSizesKeepTheSequence) {
  constexpr uint32_t kTotal = 2'000'000;
  Ring ring = make_ring(kEngineRingSamples);

  std::thread writer([producer = std::move(ring.producer)]() mutable {
    std::mt19937 rng(1);
    std::uniform_int_distribution<size_t> size(1, 700);
    std::vector<float> chunk(700);
    uint32_t next = 0;
    while (next < kTotal) {
      const size_t want = std::min<size_t>(size(rng), kTotal - next);
      for (size_t i = 0; i < want; ++i) chunk[i] = static_cast<float>((next + i) % (1u << 24));
      if (rng() % 3 == 0) {
        // one by one, the way the input callback pushes
        size_t pushed = 0;
        while (pushed < want && producer.push(chunk[pushed])) ++pushed;
        next += static_cast<uint32_t>(pushed);
      } else {
        next += static_cast<uint32_t>(producer.push_slice(std::span(chunk).first(want)));
      }
      if (next % 7 == 0) std::this_thread::yield();
    }
  });

  std::mt19937 rng(2);
  std::uniform_int_distribution<size_t> size(1, 900);
  std::vector<float> chunk(900);
  uint32_t expected = 0;
  bool in_order = true;
  while (expected < kTotal) {
    size_t got;
    if (rng() % 3 == 0) {
      got = ring.consumer.pop(chunk[0]) ? 1 : 0;
    } else {
      got = ring.consumer.pop_slice(std::span(chunk).first(size(rng)));
    }
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] != static_cast<float>((expected + i) % (1u << 24))) in_order = false;
    }
    expected += static_cast<uint32_t>(got);
    if (got == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_TRUE(in_order) << "sequence broken near sample " << expected;
  EXPECT_EQ(expected, kTotal);
  EXPECT_EQ(ring.consumer.len(), 0u);
}

}  // namespace
}  // namespace quorvane::engine
