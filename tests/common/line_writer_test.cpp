// The line writer over real pipes and sockets: posting never waits for the
// reader, lost lines are counted and reported in place, each line is one
// write.
#include "common/line_writer.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int waiting() const {
    int n = 0;
    ::ioctl(read, FIONREAD, &n);
    return n;
  }
  // Reads until `text` ends with `end` (a deadlock guard of a minute).
  std::string read_until(std::string_view end) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    char buffer[4096];
    while (!std::string_view(text).ends_with(end) && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::read(read, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  int read = -1;
  int write = -1;
};

std::string dropped_text(uint64_t n) { return "dropped " + std::to_string(n); }

TEST(LineWriter, AReaderThatStopsCostsLinesNeverTheCallersTime) {
  Pipe pipe;
  const int capacity = ::fcntl(pipe.write, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  LineWriter writer({.fd = pipe.write, .max_lines = 4, .max_bytes = 1 << 20, .dropped_line = dropped_text});

  // A line longer than the pipe: the writer fills the pipe and waits in write.
  const std::string big(2 * static_cast<size_t>(capacity), 'b');
  ASSERT_TRUE(writer.post(big));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (pipe.waiting() < capacity && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pipe.waiting(), capacity);

  // Four lines fit in the queue; the other six are counted and dropped, and
  // none of the posts waits.
  int queued = 0;
  for (int i = 0; i < 10; ++i) queued += writer.post("line " + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(queued, 4);
  EXPECT_EQ(writer.dropped_total(), 6u);
  EXPECT_FALSE(writer.flush(20ms)) << "the lines cannot be out while nobody reads";

  // Once the pipe is read again: the waiting line, the queued lines, then one
  // line for the lost ones, where they were lost; later lines follow.
  std::string text = pipe.read_until("dropped 6\n");
  EXPECT_EQ(text, big + "\nline 0\nline 1\nline 2\nline 3\ndropped 6\n");
  ASSERT_TRUE(writer.post("after"));
  EXPECT_EQ(pipe.read_until("after\n"), "after\n");
  EXPECT_TRUE(writer.flush(60s));
  EXPECT_EQ(writer.dropped_total(), 6u);

  // Lines dropped before they could be queued count the same way.
  writer.count_dropped(3);
  EXPECT_EQ(pipe.read_until("dropped 3\n"), "dropped 3\n");
}

TEST(LineWriter, EveryLineIsOneWholeWriteWhateverThreadPostsIt) {
  // A packet socket keeps every write as one message.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::string> messages;
  std::thread reader([&] {
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fds[0], buffer, sizeof buffer, 0)) > 0;) messages.emplace_back(buffer, n);
  });
  {
    LineWriter writer({.fd = fds[1], .max_lines = kThreads * kLines, .max_bytes = 1 << 22, .dropped_line = {}});
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&writer, t] {
        for (int i = 0; i < kLines; ++i) writer.post(fmt::format("thread {} line {} {}", t, i, std::string(300, 'x')));
      });
    }
    for (auto& poster : posters) poster.join();
    ASSERT_TRUE(writer.flush(60s));
  }
  ::shutdown(fds[1], SHUT_WR);
  reader.join();
  std::vector<int> next(kThreads, 0);
  for (const std::string& message : messages) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d ", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(message, fmt::format("thread {} line {} {}\n", t, i, std::string(300, 'x')));
    EXPECT_EQ(i, next[t]++) << "each thread's lines stay in order";
  }
  EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Diag, LinesAreEscapedAndBoundedBeforeTheyAreQueued) {
  std::vector<std::string> seen;
  diag::set_observer([&](std::string_view line) { seen.emplace_back(line); });
  diag::line("[test] child said: two\nlines\x1b[0m");
  diag::line("[test] " + std::string(100 * 1024, 'z'));
  diag::set_observer(nullptr);
  EXPECT_TRUE(diag::flush(60s));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "[test] child said: two\\nlines\\u{1b}[0m");
  EXPECT_EQ(seen[1].size(), diag::kLineLimit + std::string_view("\u2026 (86023 bytes cut)").size());
}

}  // namespace
}  // namespace quorvane
