// The clip worker process with the fake worker: start, ready signal, reuse,
// replacement, and what a misbehaving worker leaves behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

#include "common/diag.hpp"
#include "studio/worker.hpp"
#include "studio_fixture.hpp"

namespace quorvane::studio {
namespace {

namespace fs = std::filesystem;

// Signal 0 delivers nothing and only checks that the process can be signalled. An exited child
// that has not been waited for still counts as alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class ClipWorkerTest : public testing::FakeWorkerTest {
 protected:
  // The slot belongs to this class, so its worker is dropped here, before the base teardown
  // removes the folder it was started from.
  void TearDown() override {
    {
      std::lock_guard lock(slot_.mutex);
      slot_.worker.reset();
    }
    FakeWorkerTest::TearDown();
  }
  std::expected<void, ClipWorkerError> ensure(std::chrono::milliseconds ready = std::chrono::seconds(30)) {
    return ensure_clip_worker(slot_, worker_path_, ready);
  }
  pid_t current_pid() {
    std::lock_guard lock(slot_.mutex);
    return slot_.worker ? slot_.worker->pid() : -1;
  }
  WorkerSlot slot_;
};

TEST_F(ClipWorkerTest, StartedOnceWithOneArgumentAndReused) {
  script("ready\nhang");
  ASSERT_TRUE(ensure());
  pid_t first = current_pid();
  ASSERT_TRUE(ensure());
  EXPECT_EQ(current_pid(), first);
  EXPECT_EQ(worker_starts(), 1);
  // The log line holds the start number and the arguments, so a second start or an extra argument
  // would change the text.
  EXPECT_EQ(testing::read_text(log_path_), "start 1 --clip-worker\n");
}

TEST_F(ClipWorkerTest, ExitedWorkerIsReplacedQuietly) {
  script("ready\nexit 0\n---\nready\nhang");
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  // The mutex allows for lines reported from other threads. The observer refers to local
  // variables, so it is taken off again before they are read without the lock.
  diag::set_observer([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  ASSERT_TRUE(ensure());
  pid_t first = current_pid();
  {
    // The poll lasts up to 3000 x 10 ms = 30 s. Replacement depends on the exit being visible, and
    // the lock is given up before ensure() is called again.
    std::lock_guard lock(slot_.mutex);
    // Wait until the exit can be seen.
    for (int i = 0; i < 3000 && !*slot_.worker->has_exited(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ensure());
  diag::set_observer(nullptr);
  EXPECT_NE(current_pid(), first);
  EXPECT_EQ(worker_starts(), 2);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ClipWorkerTest, FailuresBeforeTheReadySignal) {
  using std::chrono::milliseconds;
  struct Case {
    const char* script;
    milliseconds ready_timeout;  // short only where the wait must time out
    std::string error;
  };
  // The four bytes of "HELO" are a complete but wrong signal and are reported as numbers, H being
  // 72. The two bytes "CR" are an incomplete one, so the outcome depends on what follows: end of
  // file if the worker exits, the time limit if it stays silent.
  const Case cases[] = {
      {"raw HELO\nhang", milliseconds(30'000), "worker did not signal ready (got magic [72, 69, 76, 79])"},
      {"exit 0", milliseconds(30'000), "io error during handshake: early eof"},
      {"raw CR\nexit 0", milliseconds(30'000), "io error during handshake: early eof"},
      {"raw CR\nhang", milliseconds(400),
       "io error during handshake: no ready signal within 0.4 s; the worker was stopped"},
      {"hang", milliseconds(400), "io error during handshake: no ready signal within 0.4 s; the worker was stopped"},
  };
  for (const auto& c : cases) {
    script(c.script);
    auto started = ensure(c.ready_timeout);
    ASSERT_FALSE(started) << c.script;
    EXPECT_EQ(started.error().display(), c.error);
    EXPECT_EQ(current_pid(), -1);
    // The next request starts a new process.
    script("ready\nhang");
    ASSERT_TRUE(ensure()) << c.script;
    std::lock_guard lock(slot_.mutex);
    slot_.worker.reset();
  }
}

TEST_F(ClipWorkerTest, BytesRightAfterReadyGoToTheReader) {
  // The frame may arrive together with the ready signal; bytes read past the signal have to reach
  // the event queue and not be lost.
  script("ready\nprogress early 0.5 job-1\nhang");
  ASSERT_TRUE(ensure());
  std::lock_guard lock(slot_.mutex);
  auto popped = slot_.worker->events().pop_for(std::chrono::seconds(30));
  ASSERT_EQ(popped.status, WorkerEventQueue::Status::Value);
  EXPECT_EQ(std::get<ClipProgressPayload>(*popped.value).stage, "early");
}

TEST_F(ClipWorkerTest, MissingOrUnstartableProgram) {
  auto missing = ensure_clip_worker(slot_, bin_dir_ / "nothing-here", std::chrono::seconds(5));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "could not locate the sidecar binary: " + (bin_dir_ / "nothing-here").string());

  // Beside the test program there is no worker.
  auto beside = ensure_clip_worker(slot_, {}, std::chrono::seconds(5));
  ASSERT_FALSE(beside);
  // An empty program path means the worker is looked for in the folder of the running executable.
  auto expected = *platform::current_exe();
  EXPECT_EQ(beside.error().display(),
            "could not locate the sidecar binary: " + (expected.parent_path() / "velmorra_rvc_sidecar").string());

  // The name exists, so the lookup succeeds and the failure comes from starting it. Only the
  // beginning is compared: 20 is the length of "spawn failed: spawn ", which the path follows.
  fs::create_directories(root_ / "dir" / "velmorra_rvc_sidecar");
  auto folder = ensure_clip_worker(slot_, root_ / "dir" / "velmorra_rvc_sidecar", std::chrono::seconds(5));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display().substr(0, 20 + (root_ / "dir" / "velmorra_rvc_sidecar").string().size()),
            "spawn failed: spawn " + (root_ / "dir" / "velmorra_rvc_sidecar").string());
  EXPECT_EQ(worker_starts(), 0);
}

// A worker whose reader stopped (here after a frame with an unknown tag)
// would fail every job while its process runs: it is killed and replaced.
TEST_F(ClipWorkerTest, WorkerWithEndedReaderIsReplaced) {
  script("ready\ntag XXXX\nhang\n---\nready\nhang");
  ASSERT_TRUE(ensure());
  pid_t first = current_pid();
  {
    std::lock_guard lock(slot_.mutex);
    EXPECT_EQ(slot_.worker->events().pop_for(std::chrono::seconds(30)).status, WorkerEventQueue::Status::Closed);
    EXPECT_TRUE(slot_.worker->reader_ended());
  }
  ASSERT_TRUE(ensure());
  EXPECT_NE(current_pid(), first);
  EXPECT_EQ(worker_starts(), 2);
  // Allows up to 5 s for the killed process to disappear, which also requires that it has been
  // waited for.
  for (int i = 0; i < 500 && process_alive(first); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process_alive(first));
}

// Nobody is receiving: the reader waits once a few events are queued.
TEST_F(ClipWorkerTest, FloodOfFramesStaysBounded) {
  script("ready\nflood 5000\nhang");
  ASSERT_TRUE(ensure());
  // Gives the reader time to fill the queue; with 5000 frames and no receiver, an unbounded queue
  // could grow past the capacity.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard lock(slot_.mutex);
  EXPECT_LE(slot_.worker->events().size(), kWorkerEventQueueCapacity);
  // Dropping the worker with a reader that waits for room ends cleanly.
  slot_.worker.reset();
}

}  // namespace
}  // namespace quorvane::studio
