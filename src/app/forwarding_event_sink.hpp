#pragma once
// The application's event sink, handed out before the window exists: events
// go to the sink set by forward_to (the shell's page events) and are dropped
// before then. Any thread.
#include <atomic>
#include <memory>

#include "common/event_sink.hpp"

namespace quorvane::app {

class ForwardingEventSink final : public EventSink {
 public:
  void forward_to(std::shared_ptr<EventSink> target) { target_.store(std::move(target)); }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    if (auto target = target_.load()) target->emit(event, payload);
  }

 private:
  std::atomic<std::shared_ptr<EventSink>> target_;
};

}  // namespace quorvane::app
