// The real-time line queue: records from several producer threads come out
// whole and in each producer's order while a control thread drains, a full
// queue counts what it drops, and the process-wide queue reaches the log.
#include "common/realtime_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/diag.hpp"

namespace quorvane {
namespace {

struct Tick {
  uint32_t producer = 0;
  uint64_t sequence = 0;
  std::array<char, 32> note{};
};
// Reads the note as a C string, so it relies on a zero byte after the text.
std::string tick_line(const Tick& t) { return fmt::format("{} {} {}", t.producer, t.sequence, t.note.data()); }

// The note repeats both numbers, so a record mixed from two posts no longer matches its own line.
// The longest one posted here, "p3s19999", takes 8 of the 32 zero-filled bytes and leaves the
// terminator tick_line needs.
Tick tick(uint32_t producer, uint64_t sequence) {
  Tick t{producer, sequence, {}};
  const std::string note = fmt::format("p{}s{}", producer, sequence);
  std::copy(note.begin(), note.end(), t.note.begin());
  return t;
}

TEST(RealtimeLines, ProducersRacingADrainerLoseNothingTheyWereToldWasQueued) {
  static RealtimeLineQueue<64> queue;  // small, so that it fills now and then
  constexpr uint32_t kProducers = 4;
  constexpr uint64_t kPerProducer = 20000;
  std::atomic<uint64_t> accepted{0};
  std::atomic<bool> producing{true};
  std::vector<std::string> lines;

  std::thread drainer([&] {
    auto take = [&](std::string line) { lines.push_back(std::move(line)); };
    while (producing.load()) queue.drain(take);
    // The flag is cleared only after the producers are joined, so this last pass finds whatever
    // was queued after the loop's final drain. Without it those records would be missing from
    // lines.
    queue.drain(take);
  });
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uint64_t s = 0; s < kPerProducer; ++s) accepted += queue.post<&tick_line>(tick(p, s)) ? 1 : 0;
    });
  }
  for (auto& producer : producers) producer.join();
  producing = false;
  drainer.join();

  EXPECT_EQ(lines.size(), accepted.load());
  // Of the 80000 posts, each was either accepted or counted as dropped, however the threads
  // interleaved.
  EXPECT_EQ(accepted.load() + queue.take_dropped(), kProducers * kPerProducer);
  EXPECT_EQ(queue.take_dropped(), 0u) << "taking the count resets it";
  // Starts at -1 so that sequence 0 passes the greater-than check below. That check allows gaps,
  // since a dropped record leaves one.
  std::vector<int64_t> last(kProducers, -1);
  for (const std::string& line : lines) {
    uint32_t p = 0;
    uint64_t s = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%u %lu", &p, &s), 2) << line;
    ASSERT_LT(p, kProducers);
    EXPECT_EQ(line, tick_line(tick(p, s))) << "a record comes out whole";
    EXPECT_GT(static_cast<int64_t>(s), last[p]) << "each producer's records stay in order";
    last[p] = static_cast<int64_t>(s);
  }
}

TEST(RealtimeLines, AFullQueueDropsAndCountsThenTakesRecordsAgainOnceDrained) {
  static RealtimeLineQueue<4> queue;
  // With room for 4, sequences 0 to 3 are accepted and 4 and 5 are refused, which gives the 2
  // drops expected next.
  for (uint64_t s = 0; s < 6; ++s) EXPECT_EQ(queue.post<&tick_line>(tick(0, s)), s < 4) << s;
  EXPECT_EQ(queue.take_dropped(), 2u);
  std::vector<std::string> lines;
  EXPECT_EQ(queue.drain([&](std::string line) { lines.push_back(std::move(line)); }), 4u);
  EXPECT_EQ(lines, (std::vector<std::string>{"0 0 p0s0", "0 1 p0s1", "0 2 p0s2", "0 3 p0s3"}));
  // Around the ring again, several times.
  for (uint64_t s = 10; s < 30; ++s) {
    ASSERT_TRUE(queue.post<&tick_line>(tick(1, s)));
    lines.clear();
    queue.drain([&](std::string line) { lines.push_back(std::move(line)); });
    EXPECT_EQ(lines, std::vector<std::string>{tick_line(tick(1, s))});
  }
}

struct Level {
  float rms = 0.0f;
};
std::string level_line(const Level& l) { return fmt::format("[test] level {:.2f}", l.rms); }

TEST(RealtimeLines, TheProcessQueueReachesTheLogWhenAControlThreadDrainsIt) {
  std::vector<std::string> seen;
  diag::set_observer([&](std::string_view line) { seen.emplace_back(line); });
  // Joining first means the record is already queued when seen is checked, and that no other
  // thread touches seen meanwhile.
  std::thread([] { diag::post_realtime<&level_line>(Level{0.25f}); }).join();
  EXPECT_TRUE(seen.empty()) << "nothing is formatted or written on the posting thread";
  diag::drain_realtime();
  EXPECT_EQ(seen, std::vector<std::string>{"[test] level 0.25"});

  // Records nobody drained in time are counted and reported.
  seen.clear();
  // Three posts more than the queue holds, with no drain between them, so exactly three are lost.
  for (size_t i = 0; i < diag::kRealtimeRecords + 3; ++i) diag::post_realtime<&level_line>(Level{0.5f});
  diag::drain_realtime();
  // The observer holds a reference to seen, so it is removed before that vector goes away.
  diag::set_observer(nullptr);
  // One line for each record that fitted, plus the report of the lost ones, which comes last.
  ASSERT_EQ(seen.size(), diag::kRealtimeRecords + 1);
  EXPECT_EQ(seen.back(), "[quorvane] diagnostics: 3 lines from the audio threads dropped (their queue was full)");
}

}  // namespace
}  // namespace quorvane
