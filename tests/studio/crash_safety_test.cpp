// A process that saves the clip index in a loop is killed (SIGKILL) at random
// moments, 50 times. Every time, the index must read, and hold every clip
// whose save completed (within the cap of 200, the newest ones).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "platform/process/child_process.hpp"
#include "studio/storage.hpp"
#include "studio_fixture.hpp"

namespace quorvane::studio {
namespace {

namespace fs = std::filesystem;

TEST(ClipIndexCrashSafety, KilledSaverAlwaysLeavesAReadableCompleteIndex) {
  auto dir = testing::make_temp_dir("quorvane-crash");
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  long long next = 0;
  for (int round = 0; round < 50; ++round) {
    platform::SpawnOptions options;
    options.program = STUDIO_INDEX_SAVER_PATH;
    options.args = {dir.string(), std::to_string(next)};
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Piped;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error().text;
    auto out = child->take_stdout();
    // Once the saver is in its loop (a first save done), kill it at a random moment.
    std::string printed;
    char buffer[4096];
    while (printed.find('\n') == std::string::npos) {
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "the saver ended early";
      printed.append(buffer, static_cast<size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status);

    // Every "saved" line the saver wrote before it died is in the pipe.
    for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<size_t>(n));
    long long last_saved = -1;
    if (auto end = printed.rfind('\n'); end != std::string::npos) {
      auto start = printed.rfind("saved ", end);
      last_saved = std::stoll(printed.substr(start + 6, end - start - 6));
    }

    auto clips = load_index(dir);
    ASSERT_TRUE(clips) << "round " << round << ": " << clips.error().display();
    ASSERT_LE(clips->size(), kClipCap);
    if (last_saved >= 0) {
      // Newest first: last_saved (or one more whose line was not printed) and
      // all before it down to the cap.
      long long newest = clips->front().created_at;
      ASSERT_GE(newest, last_saved) << "round " << round;
      ASSERT_LE(newest, last_saved + 1);
      long long expected = std::min<long long>(static_cast<long long>(kClipCap), newest + 1);
      ASSERT_EQ(static_cast<long long>(clips->size()), expected) << "round " << round;
      for (size_t i = 0; i < clips->size(); ++i) ASSERT_EQ((*clips)[i].created_at, newest - static_cast<long long>(i));
    }
    if (!clips->empty()) next = clips->front().created_at + 1;
  }
  EXPECT_GT(next, 0);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace quorvane::studio
