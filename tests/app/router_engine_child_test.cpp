// The engine's child process through the router: an engine-control exchange
// that waits for a stopped engine_double never holds the page's thread.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/control/spawn_engine_sidecar.hpp"
#include "router_fixture.hpp"

namespace quorvane::app::testing {
namespace {

using namespace std::chrono_literals;

// Answers in the order they arrived, by call label.
class Answers {
 public:
  AnswerFn for_call(std::string label) {
    return [this, label](CommandAnswer answer) {
      std::lock_guard lock(mutex_);
      order_.push_back(label);
      texts_.push_back((answer.ok ? "ok " : "err ") + answer.json);
      changed_.notify_all();
    };
  }
  // Deadlock guard only: generous.
  bool wait_for(size_t total) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return order_.size() >= total; });
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::vector<std::string> texts_;
};

class RouterEngineChildTest : public RouterFixture {
 protected:
  void SetUp() override {
    auto program = engine::engine_double_path();
    ASSERT_TRUE(program) << program.error();
    engine::EngineSidecarLaunch launch;
    launch.program = *program;
    // Longer than any stall of a loaded machine: the test, not the bound,
    // decides when the child answers.
    launch.exchange_timeout = 90s;
    auto backend = engine::spawn_engine_sidecar(launch);
    ASSERT_TRUE(backend) << backend.error();
    child_ = (*backend)->child_pid();
    build(/*with_studio=*/false, std::move(*backend));
  }
  void TearDown() override {
    ::kill(child_, SIGCONT);
    RouterFixture::TearDown();
  }
  pid_t child_ = -1;
};

TEST_F(RouterEngineChildTest, AStoppedEngineChildNeverHoldsThePagesThread) {
  ASSERT_EQ(::kill(child_, SIGSTOP), 0);
  Answers answers;
  // Each dispatch returns at once, with nothing answered: the exchanges wait
  // for the child elsewhere.
  ASSERT_TRUE(router_->dispatch_text("set_input_device", R"({"deviceId":"wasapi:mic"})", answers.for_call("input")));
  ASSERT_TRUE(
      router_->dispatch_text("set_output_device", R"({"deviceId":"wasapi:cable"})", answers.for_call("output")));
  EXPECT_TRUE(answers.order().empty());
  // The page's other synchronous commands still answer before dispatch returns.
  ASSERT_TRUE(router_->dispatch_text("get_muted", "{}", answers.for_call("get_muted")));
  EXPECT_EQ(answers.order(), std::vector<std::string>{"get_muted"});

  ASSERT_EQ(::kill(child_, SIGCONT), 0);
  ASSERT_TRUE(answers.wait_for(3));
  // The waiting commands ran one after the other, in the order they came.
  EXPECT_EQ(answers.order(), (std::vector<std::string>{"get_muted", "input", "output"}));
  EXPECT_EQ(answers.texts()[1], "ok null");
  EXPECT_EQ(answers.texts()[2], "ok null");
  auto status = router_->invoke("get_routing_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["inputDeviceId"], "wasapi:mic") << status->dump();
  EXPECT_EQ((*status)["outputDeviceId"], "wasapi:cable") << status->dump();
}

}  // namespace
}  // namespace quorvane::app::testing
