/*
 * Keeps a sliding window: expired times leave the front first, and a refused call is not recorded.
 */
#include "shell/reload_budget.hpp"

namespace quorvane::shell {

bool ReloadBudget::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  if (recent_.size() >= reloads_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace quorvane::shell
