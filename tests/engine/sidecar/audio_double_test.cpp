// audio_double over raw pipes: header rejections, acknowledgement, echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "header_check.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

// Builds the 12-byte header: four magic bytes, then version and block size as 32-bit numbers with
// the lowest byte first. A block size of 480 (0x1E0) becomes E0 01 00 00. A magic containing zero
// bytes must be passed with its length, or it would end at the first zero.
std::string header(std::string_view magic, uint32_t version, uint32_t block) {
  std::string h(magic.substr(0, 4));
  for (uint32_t v : {version, block}) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  }
  return h;
}

// Reads until the other side has closed the pipe. An interrupted read is repeated; any other error
// ends the loop and returns what has arrived so far.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

struct DoubleRun {
  std::string out;
  std::string err;
  platform::ExitStatus status;
};

// Starts audio_double, writes `input`, closes its input and collects
// everything it writes.
DoubleRun run_audio_double(const std::string& input) {
  auto program = platform::sibling_program("audio_double");
  EXPECT_TRUE(program);
  platform::SpawnOptions options;
  options.program = *program;
  options.stderr_mode = platform::Stdio::Piped;
  auto child = ChildProcess::spawn(options);
  EXPECT_TRUE(child) << child.error().text;
  // Writer and stderr reader on threads of their own, so neither pipe fills.
  std::thread writer([&, fd = child->take_stdin()]() mutable {
    (void)platform::write_all(fd.get(), std::as_bytes(std::span(input.data(), input.size())));
    // Closing the pipe is what tells the child that its input has ended. Left open, the child
    // could wait for more and the reads below would not return.
    fd.reset();
  });
  std::string err;
  std::thread err_reader([&] { err = read_to_end(child->stderr_fd()); });
  std::string out = read_to_end(child->stdout_fd());
  // Both joins must come before the return, since err is filled by the other thread and may be
  // moved out only once that thread is done.
  writer.join();
  err_reader.join();
  auto status = child->wait();
  EXPECT_TRUE(status);
  return DoubleRun{std::move(out), std::move(err), *status};
}

// A rejected header still ends with exit code 0, so the text on the error stream is what tells a
// rejection from a normal run.
TEST(AudioDouble, RejectsBadHeadersOnItsErrorStreamOnly) {
  struct Case {
    std::string input;
    std::string reason;
  };
  // The first two inputs are shorter than the 12 header bytes. The block sizes 0 and 8193 sit just
  // outside the allowed range.
  const Case cases[] = {
      {"", "read header: failed to fill whole buffer"},
      {"VAUS\x01", "read header: failed to fill whole buffer"},
      {header(std::string("\0\0\0\0", 4), 1, 480), "magic mismatch (got [0, 0, 0, 0])"},
      {header("VAUX", 7, 480), "magic mismatch (got [86, 65, 85, 88])"},  // the magic is reported, not the version
      {header("VAUS", 2, 480), "unsupported version 2 (expected 1)"},
      {header("VAUS", 0, 480), "unsupported version 0 (expected 1)"},
      {header("VAUS", 1, 0), "invalid block_size 0 (allowed 1..=8192)"},
      {header("VAUS", 1, 8193), "invalid block_size 8193 (allowed 1..=8192)"},
      {header("VAUS", 1, 4294967295u), "invalid block_size 4294967295 (allowed 1..=8192)"},
  };
  for (const auto& c : cases) {
    DoubleRun run = run_audio_double(c.input);
    EXPECT_EQ(run.err, "[audio_double] header rejected: " + c.reason + "\n");
    EXPECT_EQ(run.out, "") << c.reason;
    EXPECT_EQ(run.status.code, 0) << c.reason;
  }
}

TEST(AudioDouble, AcceptsTheWholeBlockSizeRange) {
  for (uint32_t block : {1u, 480u, 8192u}) {
    std::string payload(block * 4, '\0');
    // The cast keeps the low byte. Stepping by 7 runs through all 256 byte values before
    // repeating, so shifted or lost bytes show up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + block);
    DoubleRun run = run_audio_double(header("VAUS", 1, block) + payload);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "VAOK" + payload) << block;
    EXPECT_EQ(run.status.code, 0);
  }
}

TEST(AudioDouble, EchoesAnyBitPatternAndDropsAPartialLastBlock) {
  // One block is 480 samples of 4 bytes, so 1920 bytes.
  std::string blocks(1920 * 3, '\0');
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  for (auto& c : blocks) c = static_cast<char>(random());
  // NaN payloads and denormals among the samples.
  const uint32_t specials[] = {0x7fc00001u, 0xffbadbadu, 0x00000001u, 0x80000000u, 0x7f800000u};
  std::memcpy(blocks.data(), specials, sizeof specials);
  // One and a half blocks after three full ones: the half is dropped.
  std::string input = header("VAUS", 1, 480) + blocks + std::string(960, 'h');
  DoubleRun run = run_audio_double(input);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.out.size(), 4 + blocks.size());
  EXPECT_EQ(run.out.substr(0, 4), "VAOK");
  // Compared as a bool, so a mismatch does not print 5,760 binary bytes.
  EXPECT_TRUE(run.out.substr(4) == blocks);
  EXPECT_EQ(run.status.code, 0);

  // 2,880 bytes are one block of 1,920 and half of another; the first comes back and the rest does
  // not.
  DoubleRun one_and_a_half = run_audio_double(header("VAUS", 1, 480) + blocks.substr(0, 2880));
  EXPECT_EQ(one_and_a_half.out, "VAOK" + blocks.substr(0, 1920));
  EXPECT_EQ(one_and_a_half.status.code, 0);
}

TEST(AudioDouble, EndsQuietlyWhenItsReaderIsGone) {
  auto program = platform::sibling_program("audio_double");
  ASSERT_TRUE(program);
  platform::SpawnOptions options;
  options.program = *program;
  options.stderr_mode = platform::Stdio::Piped;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // Closes the reading end before the header is sent, so the acknowledgement has nowhere to go.
  // The child's input stays open, so its exit cannot come from reaching the end of input.
  child->take_stdout().reset();
  std::string h = header("VAUS", 1, 480);
  ASSERT_TRUE(platform::write_all(child->stdin_fd(), std::as_bytes(std::span(h.data(), h.size()))));
  auto status = child->wait_for(10s);
  // Checks both that waiting worked and that it produced an exit status within the 10 seconds.
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->code, 0);  // a failed write ends it with 0, not SIGPIPE
  EXPECT_EQ(read_to_end(child->stderr_fd()), "");
}

TEST(AudioDoubleHeader, ChecksInOrder) {
  auto check = [](const std::string& h) {
    std::array<std::byte, 12> bytes{};
    // Copies exactly 12 bytes, so the string passed in must be at least that long.
    std::memcpy(bytes.data(), h.data(), 12);
    return audio_double::check_header(bytes);
  };
  EXPECT_EQ(check(header("VAUS", 1, 480)), 480u);
  // Version and block size are both wrong here and the version is reported; in the next case all
  // three are wrong and the magic is reported. Its bytes print as unsigned numbers, so 0xff reads
  // 255.
  EXPECT_EQ(check(header("VAUS", 2, 0)).error(), "unsupported version 2 (expected 1)");
  EXPECT_EQ(check(header(std::string("\xff\x00\x01\x02", 4), 2, 0)).error(), "magic mismatch (got [255, 0, 1, 2])");
}

}  // namespace
}  // namespace quorvane
