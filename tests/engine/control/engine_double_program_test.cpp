// engine_double as the program the application starts: line framing, blank
// lines, replies in order, and its quiet ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/process/child_process.hpp"

namespace quorvane {
namespace {

struct DoubleRun {
  std::string out;
  std::string err;
  platform::ExitStatus status;
};

// Reads until the other side closes. A read interrupted by a signal is repeated; any other error
// ends the reading like end of file, and what came so far is returned.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Starts engine_double, writes `input`, closes its input and collects what it
// writes on both streams.
DoubleRun run_engine_double(const std::string& input) {
  auto program = platform::sibling_program("engine_double");
  EXPECT_TRUE(program);
  platform::SpawnOptions options;
  options.program = *program;
  options.stderr_mode = platform::Stdio::Piped;
  auto child = platform::ChildProcess::spawn(options);
  EXPECT_TRUE(child) << child.error().text;
  // Writes from its own thread because both pipes have limited room: with a long input, the child
  // could block on its replies while this side blocks on its requests. Closing fd afterwards gives
  // the child its end of input. The input is captured by reference, which holds because the thread
  // is joined below.
  std::thread writer([&input, fd = child->take_stdin()]() mutable {
    (void)platform::write_all(fd.get(), std::as_bytes(std::span(input.data(), input.size())));
    fd.reset();
  });
  std::string err;
  // The error stream is drained at the same time as the output, so a child that fills one pipe
  // cannot stall the other. err may be read only after the join.
  std::thread err_reader([&err, fd = child->take_stderr()] { err = read_to_end(fd.get()); });
  DoubleRun run;
  run.out = read_to_end(child->stdout_fd());
  writer.join();
  err_reader.join();
  auto status = child->wait();
  EXPECT_TRUE(status);
  run.status = status.value_or(platform::ExitStatus{});
  run.err = std::move(err);
  return run;
}

constexpr std::string_view kOk = "{\"type\":\"ok\"}\n";

TEST(EngineDoubleProgram, AnswersEachLineInOrderAndSkipsBlankOnes) {
  const DoubleRun run = run_engine_double(
      "{\"type\":\"start\"}\n"
      "\n"
      "   \r\n"
      "\xe3\x80\x80\n"  // U+3000
      "{\"type\":\"set_input_device\",\"device_id\":\"   \"}\r\n"
      "{\"type\":\"stop\"}");  // the last line without LF
  // kOk brings its own newline; the refusal in the middle gets one from the format string. Six
  // lines go in and three replies come out.
  EXPECT_EQ(run.out, fmt::format("{}{}\n{}", kOk, R"({"type":"err","message":"input device id is required"})", kOk));
  EXPECT_TRUE(run.status.success()) << run.status.code_text();
  EXPECT_EQ(run.err, "") << "nothing on the error stream";
}

TEST(EngineDoubleProgram, MintsIdsCountedFromOneInEachRun) {
  const std::string import =
      "{\"type\":\"import_voice_model\",\"name\":\"A\",\"model_type\":\"RVC\",\"model_path\":\"/"
      "x\",\"index_path\":\"\"}\n";
  // The second run starts at 00000001 again, so the count belongs to the process.
  for (int run_number = 0; run_number < 2; ++run_number) {
    const DoubleRun run = run_engine_double(import + import);
    const std::string first = "{\"type\":\"imported\",\"engine_model_id\":\"eng_sidecar_00000001_";
    const std::string second = "{\"type\":\"imported\",\"engine_model_id\":\"eng_sidecar_00000002_";
    // After the prefix come 8 digits of clock and 3 closing characters (quote, brace, newline): 59
    // + 11 is 70 for each reply, 140 in all. The equal lengths let the second reply be found at
    // the half.
    ASSERT_EQ(run.out.size(), 2 * (first.size() + 8 + 3)) << run.out;
    EXPECT_EQ(run.out.substr(0, first.size()), first) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() / 2, second.size()), second) << run.out;
  }
}

TEST(EngineDoubleProgram, EndsQuietlyOnALineThatIsNotUtf8) {
  // The third line is a valid request but gets no reply: the program ends at the bad line instead
  // of skipping it.
  const DoubleRun run = run_engine_double("{\"type\":\"start\"}\n{\"type\":\"st\xff\"}\n{\"type\":\"start\"}\n");
  EXPECT_EQ(run.out, kOk);
  EXPECT_TRUE(run.status.success()) << run.status.code_text();
  EXPECT_EQ(run.err, "");
}

TEST(EngineDoubleProgram, EndsQuietlyWhenItsRepliesCannotBeWritten) {
  auto program = platform::sibling_program("engine_double");
  ASSERT_TRUE(program);
  platform::SpawnOptions options;
  options.program = *program;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error().text;
  child->take_stdout().reset();  // nobody reads the replies
  platform::UniqueFd in = child->take_stdin();
  const std::string line = "{\"type\":\"start\"}\n";
  // The first reply fails to write and the child ends; our writes then fail.
  for (int i = 0; i < 1000; ++i) {
    if (!platform::write_all(in.get(), std::as_bytes(std::span(line.data(), line.size())))) break;
  }
  // The input end is still open here, so the child's exit comes from its failed reply and not from
  // reaching the end of its input.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->code_text();
}

}  // namespace
}  // namespace quorvane
