#pragma once
// A thread starter for components that take one (ThreadStarter): the next
// start of a thread with a chosen name fails with the given text, as when
// the system has no thread left; every other start goes through. It also
// records the names of the threads asked for.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread.hpp"

namespace quorvane::testing {

class FailingThreadStarter {
 public:
  void fail_next(std::string name, std::string error = "Resource temporarily unavailable (os error 11)") {
    std::lock_guard lock(state_->mutex);
    state_->fail_name = std::move(name);
    state_->fail_error = std::move(error);
  }
  // Every name asked for so far, failed or not, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  // The starter to hand in; it stays usable after this object is gone.
  ThreadStarter starter() const {
    return [state = state_](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
      {
        std::lock_guard lock(state->mutex);
        state->asked.push_back(name);
        if (!state->fail_name.empty() && state->fail_name == name) {
          state->fail_name.clear();
          return std::unexpected(state->fail_error);
        }
      }
      return spawn_named_thread(std::move(name), std::move(body));
    };
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::string fail_name;
    std::string fail_error;
    std::vector<std::string> asked;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvane::testing
