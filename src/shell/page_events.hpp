#pragma once
// Events to the page. emit() may be called from any thread: it queues the
// event (its payload already written as JSON) and schedules one delivery on
// the event-loop thread, which hands everything queued so far to the page in
// emit order as one batch of data.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/event_sink.hpp"

namespace quorvane::shell {

class PageEventQueue final : public EventSink, public std::enable_shared_from_this<PageEventQueue> {
 public:
  // Called on the event-loop thread with a JSON array of [event, payload] pairs.
  using Deliver = std::function<void(std::string batch_json)>;
  explicit PageEventQueue(Deliver deliver) : deliver_(std::move(deliver)) {}

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;

 private:
  void drain();

  Deliver deliver_;
  std::mutex mutex_;
  std::deque<std::string> queued_;  // each "[event,payload]"
  bool scheduled_ = false;
};

}  // namespace quorvane::shell
