// Child processes against real programs of the system (sh, cat, sleep).
#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/pipe_reader.hpp"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

// Returns a view and copies nothing, so the text must outlive the span. The callers pass string
// literals, which do.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Runs the script through sh -c. Scripts that say "exec sleep" replace the shell, so the child's
// pid is the sleeping process itself and a kill leaves no grandchild behind.
SpawnOptions shell(std::string script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

// Collects output until end of file, which a pipe reports once no process holds its write end. A
// call therefore blocks while the child keeps its output open. Read errors other than an
// interruption also end the loop and return what was gathered; fd is left open.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The process state letter from /proc, or nothing when the process is gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The process may vanish between the open and the read (ESRCH): streaming
  // the buffer reports that as an empty text rather than throwing.
  std::ostringstream read;
  read << stat.rdbuf();
  std::string text = read.str();
  // The command name stands in parentheses and may itself contain blanks or a closing parenthesis,
  // so the last one is the reliable mark. In "42 (sh) S 1" it is at index 6 and the state letter
  // two further on, at 8.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// Gone or a zombie that is not ours (a grandchild left to init).
bool gone_within(pid_t pid, std::chrono::milliseconds limit, bool zombie_counts_as_gone) {
  // The state is polled every 10 ms against the steady clock, so a change of the system time does
  // not stretch or cut the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto state = process_state(pid);
    // For our own children the flag is false, because a zombie would mean that nobody reaped them.
    // A grandchild is not ours to reap, so its zombie is accepted as dead.
    if (!state || (zombie_counts_as_gone && *state == 'Z')) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildProcess, EchoesThroughPipesAndExitsAtEndOfInput) {
  SpawnOptions options;
  options.program = "/bin/cat";
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(write_all(child->stdin_fd(), bytes_of("hello pipes")));
  // The buffer is exactly as long as the 11 bytes of "hello pipes", since read_exact fills the
  // whole span.
  std::string got(11, '\0');
  ASSERT_TRUE(read_exact(child->stdout_fd(), std::as_writable_bytes(std::span(got.data(), got.size()))));
  EXPECT_EQ(got, "hello pipes");
  // Closing our end of standard input gives cat its end of file. Without this, cat would keep
  // reading and the wait below would not return.
  child->take_stdin().reset();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(status->code_text(), "0");
}

TEST(ChildProcess, ReportsExitCodesAndSignalDeaths) {
  auto exits = ChildProcess::spawn(shell("exit 3"));
  ASSERT_TRUE(exits);
  auto status = exits->wait_for(10s);
  // Two layers are tested: the outer result says whether the query worked, and the inner optional
  // is empty while the child still runs.
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->code, 3);
  EXPECT_FALSE((*status)->signal);
  EXPECT_EQ((*status)->code_text(), "3");
  // A later query answers the same status.
  auto again = exits->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->code, 3);

  auto sleeper = ChildProcess::spawn(shell("exec sleep 100"));
  ASSERT_TRUE(sleeper);
  auto running = sleeper->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  ASSERT_TRUE(sleeper->kill());
  auto killed = sleeper->wait();
  ASSERT_TRUE(killed);
  // A death by signal leaves the exit code empty, just as a normal exit left the signal empty
  // above.
  EXPECT_FALSE(killed->code);
  EXPECT_EQ(killed->signal, SIGKILL);
  EXPECT_EQ(killed->code_text(), "killed by signal 9");
  // Killing a reaped child is not an error.
  EXPECT_TRUE(sleeper->kill());
}

TEST(ChildProcess, MissingProgramIsAnErrorValue) {
  SpawnOptions options;
  // The failed start is reported by spawn itself, with the system's text for error 2, and not
  // later as an exit code of the child.
  options.program = "/nonexistent/quorvane-no-such-program";
  auto child = ChildProcess::spawn(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
}

TEST(ChildProcess, ExtraEnvironmentIsAddedAndOverrides) {
  ::setenv("QUORVANE_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("QUORVANE_PROCESS_TEST_OVERRIDE", "old", 1);
  // The three variables cover the three cases: inherited untouched, inherited but replaced, and
  // present just in extra_env. The bars keep an empty value visible in the output.
  auto options = shell(
      "printf '%s|%s|%s' \"$QUORVANE_PROCESS_TEST_KEEP\" \"$QUORVANE_PROCESS_TEST_OVERRIDE\" "
      "\"$QUORVANE_PROCESS_TEST_NEW\"");
  options.extra_env = {{"QUORVANE_PROCESS_TEST_OVERRIDE", "new"}, {"QUORVANE_PROCESS_TEST_NEW", "added"}};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // Reading up to end of file comes before the wait, so the child can finish writing whatever the
  // pipe's capacity.
  EXPECT_EQ(read_to_end(child->stdout_fd()), "kept|new|added");
  EXPECT_TRUE(child->wait());
}

TEST(ChildProcess, PipeEndsDoNotLeakIntoOtherChildren) {
  SpawnOptions cat;
  cat.program = "/bin/cat";
  // A piped standard error gives the first child a third pipe, so one more descriptor is checked
  // for leaking.
  cat.stderr_mode = Stdio::Piped;
  auto first = ChildProcess::spawn(cat);
  ASSERT_TRUE(first);
  // The second child lists its open descriptors: none of our pipe ends (the
  // first child's, or the second's own parent ends) may be among them.
  auto second = ChildProcess::spawn(shell("ls /proc/self/fd"));
  ASSERT_TRUE(second);
  std::istringstream listing(read_to_end(second->stdout_fd()));
  std::set<int> fds;
  for (std::string entry; listing >> entry;) fds.insert(std::stoi(entry));
  ASSERT_TRUE(second->wait());
  for (int fd : {first->stdin_fd(), first->stdout_fd(), first->stderr_fd(), second->stdin_fd(), second->stdout_fd()}) {
    // The child has descriptors 0 to 2 of its own, so a pipe end with such a number could not be
    // told apart from them in the listing.
    ASSERT_GT(fd, 2);
    EXPECT_EQ(fds.count(fd), 0u) << "descriptor " << fd << " leaked into the child";
  }
}

TEST(ChildProcess, ChildStartsWithDefaultSigpipeAndWeGetAnErrorValue) {
  // Needed for the second half, where a write to a closed pipe would otherwise kill the test
  // process. An ignored signal stays ignored across exec, which is why the child's disposition has
  // to be restored.
  ignore_sigpipe();
  // The child dies of SIGPIPE when writing into a closed pipe (default
  // disposition restored at spawn) ...
  auto writer = ChildProcess::spawn(shell("sleep 0.2; while :; do echo x; done"));
  ASSERT_TRUE(writer);
  // Closes the read end. The short sleep in the script gives this time to happen before the first
  // echo, and the endless loop makes sure a later one hits the closed pipe.
  writer->take_stdout().reset();
  auto status = writer->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGPIPE);

  // ... while we get an error value writing to a dead child.
  auto gone = ChildProcess::spawn(shell("exit 0"));
  ASSERT_TRUE(gone);
  // Waiting first makes sure that the child, and with it the read end of its input, is gone before
  // we write.
  ASSERT_TRUE(gone->wait());
  auto written = write_all(gone->stdin_fd(), bytes_of("anyone there?"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Broken pipe (os error 32)");
}

TEST(ChildProcess, ReleasedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = ChildProcess::spawn(shell("exec sleep 100"));
    ASSERT_TRUE(child);
    pid = child->pid();
    // Guards the later check: a child that was already a zombie here would make it meaningless. A
    // missing state becomes '?' and passes.
    ASSERT_EQ(process_state(pid).value_or('?') == 'Z', false);
  }
  EXPECT_TRUE(gone_within(pid, 10s, false)) << "released child still exists (or is a zombie)";

  // An exited child released without a wait does not stay a zombie either.
  auto quick = ChildProcess::spawn(shell("exit 0"));
  ASSERT_TRUE(quick);
  pid = quick->pid();
  // Gives the shell time to exit, so that the release meets a child that has already ended.
  std::this_thread::sleep_for(100ms);
  {
    // Moving into an inner scope makes the destructor run at the closing brace, while the test
    // goes on.
    auto dropped = std::move(*quick);
  }
  EXPECT_TRUE(gone_within(pid, 10s, false));
}

// Whatever ends a child, it is reaped at once while its owner still holds
// it and asks nothing; the owner later reads the status.
TEST(ChildProcess, AChildIsReapedWhenItEndsWithoutAnyCall) {
  struct Case {
    const char* what;
    std::string script;
    bool killed_from_outside;
    bool own_group;
    std::string status;
  };
  // The last row prints the pid of its background sleep through $!, and "wait" keeps the shell
  // alive as leader until it is killed.
  const Case cases[] = {
      {"killed from outside", "exec sleep 100", true, false, "killed by signal 9"},
      {"exits by itself", "exit 3", false, false, "3"},
      {"its group's leader killed from outside", "sleep 100 & echo $!; wait", true, true, "killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = shell(c.script);
    options.own_process_group = c.own_group;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    pid_t grandchild = -1;
    if (c.own_group) {
      PipeReader reader(child->take_stdout());
      std::string line;
      // Reads single bytes up to the line break, since the length of the pid is not known
      // beforehand. stoi then stops at the break.
      for (char ch = 0; ch != '\n';) {
        std::byte b;
        ASSERT_TRUE(reader.read_exact(std::span(&b, 1)));
        ch = static_cast<char>(b);
        line.push_back(ch);
      }
      grandchild = std::stoi(line);
    }
    if (c.killed_from_outside) {
      // Uses the system call and not child->kill(), so the ChildProcess object is not told that
      // its child is about to die.
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    // A zombie does not count as gone here, so this passes only if something reaped the child
    // without a call from the test.
    EXPECT_TRUE(gone_within(pid, 20s, false)) << "still a process or a zombie";
    if (grandchild > 0) {
      EXPECT_TRUE(gone_within(grandchild, 20s, true)) << "the rest of the group was ended";
    }
    // The status has to survive the early reaping: try_wait and then wait both report it, with the
    // same text.
    auto status = child->try_wait();
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->code_text(), c.status);
    auto waited = child->wait();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->code_text(), c.status);
    EXPECT_TRUE(child->kill()) << "killing a reaped child is not an error";
  }
}

TEST(ChildProcess, OwnGroupIsKilledWithTheChild) {
  auto options = shell("sleep 100 & echo $!; wait");
  options.own_process_group = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  PipeReader reader(child->take_stdout());
  std::string line;
  for (char c = 0; c != '\n';) {
    std::byte b;
    ASSERT_TRUE(reader.read_exact(std::span(&b, 1)));
    c = static_cast<char>(b);
    line.push_back(c);
  }
  // The pid is read before the kill, which also proves that the grandchild had been started by
  // then.
  pid_t grandchild = std::stoi(line);
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(gone_within(grandchild, 10s, true)) << "grandchild survived the group kill";
}

TEST(ChildProcess, GrandchildHoldingThePipeIsEndedWhenTheLeaderExits) {
  // The leader exits at once; its grandchild keeps standard output open.
  auto options = shell("sleep 100 & exit 5");
  options.own_process_group = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5);
  // With the group killed, reading meets end of file instead of blocking.
  PipeReader reader(child->take_stdout());
  std::byte b;
  // Without the group kill, the sleep would hold the write end for 100 seconds. The deadline turns
  // that case into a TimedOut failure after 10 s, which the kind check below tells apart from end
  // of file.
  auto read = reader.read_exact(std::span(&b, 1), std::chrono::steady_clock::now() + 10s);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ProcessError::Kind::UnexpectedEof);
  EXPECT_EQ(read.error().text, "failed to fill whole buffer");
}

TEST(ChildProcess, WaitForGivesUpAfterItsTimeout) {
  auto child = ChildProcess::spawn(shell("exec sleep 100"));
  ASSERT_TRUE(child);
  auto start = std::chrono::steady_clock::now();
  auto status = child->wait_for(100ms);
  // Running out of time is not an error: the outer result holds a value and the status inside it
  // is empty.
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(PipeReader, KeepsEarlyBytesAndTimesOut) {
  auto child = ChildProcess::spawn(shell("printf 'VAOKabcd'; exec sleep 100"));
  ASSERT_TRUE(child);
  PipeReader reader(child->take_stdout());
  std::array<std::byte, 4> first{};
  auto deadline = std::chrono::steady_clock::now() + 10s;
  ASSERT_TRUE(reader.read_exact(first, deadline));
  EXPECT_EQ(std::memcmp(first.data(), "VAOK", 4), 0);
  // The child prints eight bytes in one go and four were asked for. The reader keeps the other
  // four, and the next read_exact is served from them.
  EXPECT_EQ(reader.buffered(), 4u);
  std::array<std::byte, 4> second{};
  ASSERT_TRUE(reader.read_exact(second, deadline));
  EXPECT_EQ(std::memcmp(second.data(), "abcd", 4), 0);

  auto start = std::chrono::steady_clock::now();
  // The sleeping child still holds the write end, so neither data nor end of file can come and the
  // deadline is what ends the read. start was taken earlier than this deadline, so the elapsed
  // time cannot fall below 150 ms.
  auto timed = reader.read_exact(second, std::chrono::steady_clock::now() + 150ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, ProcessError::Kind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST(ProgramPaths, SiblingsLiveInTheExecutablesFolder) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir) << dir.error().text;
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->parent_path(), *dir);
  // Ties the test to the name of its own binary: renaming the build target means changing this
  // line too.
  EXPECT_EQ(exe->filename(), "platform_process_tests");
  auto sibling = sibling_program("audio_double");
  ASSERT_TRUE(sibling);
  EXPECT_EQ(*sibling, *dir / "audio_double");
}

}  // namespace
}  // namespace quorvane::platform
