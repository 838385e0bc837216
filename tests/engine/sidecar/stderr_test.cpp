// The error-stream capture, line splitting and the forwarder thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "common/diag.hpp"
#include "diag_lines.hpp"
#include "engine/audio/sidecar/sidecar_stats.hpp"
#include "engine/audio/sidecar/stderr_capture.hpp"
#include "engine/audio/sidecar/stderr_forwarder.hpp"
#include "sidecar_stats_reset.hpp"

namespace quorvane::engine {
namespace {

using quorvane::testing::DiagLines;

using namespace std::chrono_literals;

// UTF-8 continuation bytes have the form 10xxxxxx, so a text starting with one begins inside a
// character.
bool starts_at_char_boundary(std::string_view text) {
  return text.empty() || (static_cast<unsigned char>(text[0]) & 0xC0) != 0x80;
}

TEST(StderrCapture, ShrinksPast8KiBToACharacterBoundary) {
  StderrCapture capture;
  capture.append_line("first");
  EXPECT_EQ(capture.text(), "first\n");
  // Three-byte characters, so the 4096-byte cut lands inside one.
  std::string euro_line;
  // 1000 characters of 3 bytes make 3000 bytes, and the line feed added by append_line makes 3001.
  for (int i = 0; i < 1000; ++i) euro_line += "\xE2\x82\xAC";
  for (int i = 0; i < 2; ++i) capture.append_line(euro_line);
  EXPECT_EQ(capture.text().size(), 6 + 2 * 3001u);  // still below 8192
  // This brings the text to 6 + 3 * 3001 = 9009 bytes, past 8192. Keeping the last 4096 would cut
  // at offset 4913, one byte into a character of the second line, so the cut moves on two bytes
  // and 4094 remain.
  capture.append_line(euro_line);
  std::string text = capture.text();
  EXPECT_LE(text.size(), 4096u);
  EXPECT_GE(text.size(), 4094u);
  EXPECT_TRUE(starts_at_char_boundary(text));
  EXPECT_EQ(text.back(), '\n');
}

TEST(StderrCapture, Utf8TailMovesTheCutForward) {
  EXPECT_EQ(utf8_tail("abc", 10), "abc");
  EXPECT_EQ(utf8_tail("abcdef", 3), "def");
  // The last two bytes are \xA9 and 'z'; the first is a continuation byte and is dropped, so the
  // result may be shorter than the limit.
  EXPECT_EQ(utf8_tail("a\xC3\xA9z", 2), "z");  // cut inside é moves past it
}

TEST(StderrLineSplitter, SplitsAtLineFeedsAndCapsLongLines) {
  std::vector<std::string> lines;
  auto collect = [&](std::string_view raw) { lines.emplace_back(raw); };
  StderrLineSplitter splitter(8);
  splitter.feed("ab\ncd", collect);
  // "cd" is held back from the first feed until its line feed arrives here; the line ending is
  // passed on with the line.
  splitter.feed("e\r\n", collect);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ab\n");
  EXPECT_EQ(lines[1], "cde\r\n");
  lines.clear();
  // 20 bytes without a line feed come out as lines of at most 8 bytes.
  splitter.feed("0123456789abcdefghij", collect);
  // 20 bytes give two full lines of 8; the remaining 4 come out only when finish is called.
  splitter.finish(collect);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "01234567");
  EXPECT_EQ(lines[1], "89abcdef");
  EXPECT_EQ(lines[2], "ghij");
  lines.clear();
  // A character that would be split by the cap moves to the next line.
  splitter.feed(
      "123456\xE2\x82\xAC"
      "x\n",
      collect);
  // The 3-byte character after six digits would end at byte 9, over the cap of 8, so the first
  // line stops at 6 bytes.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "123456");
  EXPECT_EQ(lines[1],
            "\xE2\x82\xAC"
            "x\n");
}

TEST(StderrLineSplitter, RealCapIs8KiB) {
  std::vector<size_t> sizes;
  StderrLineSplitter splitter;
  std::string flood(100'000, 'x');
  splitter.feed(flood, [&](std::string_view raw) { sizes.push_back(raw.size()); });
  splitter.finish([&](std::string_view raw) { sizes.push_back(raw.size()); });
  size_t total = 0;
  for (size_t size : sizes) {
    EXPECT_LE(size, 8192u);
    total += size;
  }
  // The sum shows that capping splits the flood without losing or repeating a byte.
  EXPECT_EQ(total, flood.size());
}

TEST(StderrForwarder, EchoesCountsAndCapturesUntilTheStreamCloses) {
  // The counters are shared by the whole program, so they are cleared before the exact counts
  // below and again afterwards.
  testing::reset_sidecar_stats();
  DiagLines diag_lines;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto capture = std::make_shared<StderrCapture>();
  // The read end now belongs to the forwarder; the test closes only the write end, and that end of
  // stream lets the thread finish.
  auto forwarder = StderrForwarder::spawn(platform::UniqueFd(fds[0]), capture);
  ASSERT_TRUE(forwarder) << forwarder.error();
  std::string text = "loading model\r\nSTAT input_backlog_drop_ms=25\nbad \xff byte\nno line end";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  EXPECT_TRUE(forwarder->join_for(10s));
  // The capture drops the carriage return, replaces the invalid byte with U+FFFD and ends the last
  // line with a line feed.
  EXPECT_EQ(capture->text(), "loading model\nSTAT input_backlog_drop_ms=25\nbad \xEF\xBF\xBD byte\nno line end\n");
  auto lines = diag_lines.lines();
  std::vector<std::string> expected = {"loading model", "STAT input_backlog_drop_ms=25", "bad \xEF\xBF\xBD byte",
                                       "no line end"};
  EXPECT_EQ(lines, expected);
  // The STAT line is counted as one drop of 25 ms as well as being echoed and captured like the
  // others.
  EXPECT_EQ(sidecar_stats().drop_events.load(), 1u);
  EXPECT_EQ(sidecar_stats().dropped_ms_total.load(), 25u);
  testing::reset_sidecar_stats();
}

TEST(StderrForwarder, JoinIsBoundedWhenTheStreamStaysOpen) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto capture = std::make_shared<StderrCapture>();
  auto forwarder = StderrForwarder::spawn(platform::UniqueFd(fds[0]), capture);
  ASSERT_TRUE(forwarder);
  auto start = std::chrono::steady_clock::now();
  // The write end is still open, so no end of stream comes and the join has to give up on its own.
  EXPECT_FALSE(forwarder->join_for(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The detached thread stops by itself and lets go of the capture.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (capture.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Only the test's own reference is left, although the pipe has not been closed yet.
  EXPECT_EQ(capture.use_count(), 1);
  ::close(fds[1]);
}

}  // namespace
}  // namespace quorvane::engine
