#pragma once
// How often the page is loaded again after its web process ended: at most
// `reloads` times within any `window`; past that the shell stops trying (a
// page that keeps dying would otherwise flash and reload for ever).
//
// Control code (event-loop thread); not thread-safe.
#include <chrono>
#include <cstddef>
#include <deque>

namespace quorvane::shell {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  ReloadBudget(std::size_t reloads, Clock::duration window) : reloads_(reloads), window_(window) {}

  // A web process ended at `now`: true when the page may be loaded again
  // (the reload is counted), false once the budget is spent.
  bool allow(Clock::time_point now);

 private:
  std::size_t reloads_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;  // the reloads within the window, oldest first
};

}  // namespace quorvane::shell
