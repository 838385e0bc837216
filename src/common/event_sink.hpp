#pragma once
// Events to the page leave through this interface: the desktop shell forwards
// them to the window, the command harness prints them, tests record them.
// May be called from any thread; never while holding a service lock.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // A failure to deliver is the sink's business; callers ignore it.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

// Tests: keeps every event in order.
class RecordingEventSink final : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace quorvane
