// Events to the page: emitted from many threads at once, delivered on the
// event-loop thread in batches that keep every thread's order.
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <map>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/main_thread.hpp"
#include "shell/page_events.hpp"

namespace quorvane::shell {
namespace {

// Blocking iterations run until the expected count has arrived; after the join, a non-blocking
// drain takes whatever is still queued, so a surplus delivery would fail the size check.
TEST(PageEventQueue, ThreeThreadsKeepTheirOrderAndNothingIsLost) {
  // This thread plays the event loop.
  g_main_context_acquire(g_main_context_default());
  std::vector<nlohmann::json> delivered;
  int batches = 0;
  auto queue = std::make_shared<PageEventQueue>([&](std::string batch) {
    ++batches;
    // A batch is a JSON array of [name, payload] pairs, flattened here in arrival order.
    for (auto& pair : nlohmann::json::parse(batch)) delivered.push_back(pair);
  });

  constexpr int kThreads = 3;
  constexpr int kEach = 1000;
  std::latch start(kThreads);
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      // Holds each emitter until all three have arrived, so the bursts overlap.
      start.arrive_and_wait();
      for (int n = 0; n < kEach; ++n) queue->emit("burst", nlohmann::ordered_json{{"thread", t}, {"seq", n}});
    });
  }
  while (delivered.size() < kThreads * kEach) g_main_context_iteration(nullptr, TRUE);
  for (auto& emitter : emitters) emitter.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_context_release(g_main_context_default());

  ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kThreads * kEach));
  // A missing key starts at 0, so each thread's seq must run 0, 1, 2 and so on, while threads may
  // interleave freely: (0,0), (2,0), (0,1) passes.
  std::map<int, int> next;
  for (const auto& pair : delivered) {
    ASSERT_EQ(pair[0], "burst");
    int thread = pair[1]["thread"];
    ASSERT_EQ(pair[1]["seq"].get<int>(), next[thread]);
    ++next[thread];
  }
  // How many batches form depends on timing, so only a lower bound holds.
  EXPECT_GE(batches, 1);
}

TEST(PageEventQueue, PayloadsTravelAsData) {
  g_main_context_acquire(g_main_context_default());
  std::vector<std::string> batches;
  auto queue = std::make_shared<PageEventQueue>([&](std::string batch) { batches.push_back(std::move(batch)); });
  queue->emit("x\"); alert(1); (\"", nlohmann::ordered_json{{"text", "</script><script>alert(1)</script>"},
                                                            {"bad", std::string("\xff\xfe", 2)},
                                                            {"nan", std::nan("")}});
  queue->emit("empty", nullptr);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_context_release(g_main_context_default());
  // Both events were emitted before the loop first ran, so they share one batch.
  ASSERT_EQ(batches.size(), 1u);
  auto parsed = nlohmann::json::parse(batches[0]);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0][0], "x\"); alert(1); (\"");
  EXPECT_EQ(parsed[0][1]["text"], "</script><script>alert(1)</script>");
  // Each invalid byte becomes one U+FFFD, EF BF BD in UTF-8, so two bytes give two.
  EXPECT_EQ(parsed[0][1]["bad"], "\xEF\xBF\xBD\xEF\xBF\xBD");  // replaced, not dropped
  // JSON has no NaN; the serializer writes null.
  EXPECT_TRUE(parsed[0][1]["nan"].is_null());
  EXPECT_EQ(parsed[1], nlohmann::json::parse(R"(["empty", null])"));
}

TEST(MainThread, WorkFromOtherThreadsRunsOnTheLoopInPostingOrder) {
  // While this thread owns the default context, no other thread can dispatch its sources.
  g_main_context_acquire(g_main_context_default());
  std::vector<int> order;
  auto loop_thread = std::this_thread::get_id();
  bool all_on_loop = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      run_on_main([&, i] {
        // Runs after the posting loop has moved on, hence i is captured by value.
        order.push_back(i);
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
      });
  });
  poster.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // On the loop's own thread the work runs at once.
  run_on_main([&] { order.push_back(100); });
  g_main_context_release(g_main_context_default());
  // The loop is not iterated after the last call, so entry 101 exists only if that work ran
  // inline.
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_loop);
}

}  // namespace
}  // namespace quorvane::shell
