// Tasks run beside each other and beside synchronous commands: requests that
// hang on a loopback listener that never answers hold their workers while an
// engine stop and synchronous commands still answer at once; every call is
// answered exactly once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/worker_pool.hpp"
#include "common/thread.hpp"
#include "router_fixture.hpp"

namespace quorvane::app::testing {
namespace {

// Accepts connections in the kernel (the handshake completes) but never reads
// or answers; closing it resets every pending connection.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 128), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Answers by call label, with the order in which they arrived.
class Answers {
 public:
  AnswerFn for_call(std::string label) {
    return [this, label](CommandAnswer answer) {
      std::lock_guard lock(mutex_);
      counts_[label] += 1;
      order_.push_back(label);
      last_[label] = std::move(answer);
      changed_.notify_all();
    };
  }
  // Deadlock guard only: generous.
  bool wait_for(size_t total, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return order_.size() >= total; });
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::map<std::string, int> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  CommandAnswer last(const std::string& label) {
    std::lock_guard lock(mutex_);
    return last_[label];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::map<std::string, int> counts_;
  std::map<std::string, CommandAnswer> last_;
};

using RouterTasksTest = RouterFixture;

TEST_F(RouterTasksTest, BlockedTasksDelayNeitherSynchronousCommandsNorAnEngineStop) {
  SilentListener listener;
  Answers answers;
  const std::string args = "{\"apiBase\":\"" + listener.url() + "\"}";
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(router_->dispatch_text("fetch_premium_catalog", args, answers.for_call("fetch" + std::to_string(i))));
  }
  // A synchronous command answers on this thread before dispatch returns.
  ASSERT_TRUE(router_->dispatch_text("get_muted", "{}", answers.for_call("get_muted")));
  ASSERT_EQ(answers.order(), std::vector<std::string>{"get_muted"});

  ASSERT_TRUE(router_->dispatch_text("stop_engine", "{}", answers.for_call("stop_engine")));
  ASSERT_TRUE(answers.wait_for(2));
  // The stop answered while all twenty requests were still waiting (each may
  // wait up to its 10 s time-out, far longer than a stop takes).
  EXPECT_EQ(answers.order()[1], "stop_engine");
  // Still waiting, after the stop: the requests really were held.
  EXPECT_EQ(router_->invoke("get_muted").value_or(nullptr), false);
  EXPECT_EQ(answers.order().size(), 2u);
  EXPECT_TRUE(answers.last("stop_engine").ok) << answers.last("stop_engine").json;

  listener.close();
  ASSERT_TRUE(answers.wait_for(22));
  router_->wait_idle();
  for (const auto& [label, count] : answers.counts()) EXPECT_EQ(count, 1) << label;
  EXPECT_EQ(answers.counts().size(), 22u);
  EXPECT_FALSE(answers.last("fetch0").ok);
  EXPECT_NE(answers.last("fetch0").json.find("network"), std::string::npos) << answers.last("fetch0").json;
}

TEST(WorkerPoolTest, StartsAWorkerForEveryTaskThatFindsNoneFree) {
  WorkerPool pool("test-pool", 64);
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < 10; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return started == 10; }));
    release = true;
  }
  cv.notify_all();
  pool.wait_idle();
  EXPECT_EQ(pool.worker_count(), 10u);

  // Free workers are reused.
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    pool.submit([&] { done.fetch_add(1); });
    pool.wait_idle();
  }
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(pool.worker_count(), 10u);
}

TEST(WorkerPoolTest, QueuedTasksRunWhenTheCapIsReachedAndBeforeDestruction) {
  std::atomic<int> done{0};
  {
    WorkerPool pool("test-pool", 2);
    for (int i = 0; i < 50; ++i) pool.submit([&] { done.fetch_add(1); });
    EXPECT_LE(pool.worker_count(), 2u);
    std::string worker_name;
    pool.submit([&] { worker_name = current_thread_name(); });
    pool.wait_idle();
    EXPECT_EQ(worker_name, "test-pool");
  }
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace quorvane::app::testing
