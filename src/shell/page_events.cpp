/*
 * Queues events as JSON text and delivers them in batches on the event-loop thread. The first emit
 * after a drain posts the next one, and later emits just add to the queue until it runs.
 */
#include "shell/page_events.hpp"

#include "shell/main_thread.hpp"

namespace quorvane::shell {

namespace {

// A batch stays a reasonable size for one script call.
constexpr std::size_t kMaxBatchBytes = 1 << 20;

}  // namespace

void PageEventQueue::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  using nlohmann::ordered_json;
  std::string entry = "[" + ordered_json(event).dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "," +
                      payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "]";
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(entry));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule)
    post_to_main([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drain();
    });
}

void PageEventQueue::drain() {
  std::deque<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queued_);
    // Cleared under the same lock as the swap, so an entry queued afterwards posts its own drain.
    scheduled_ = false;
  }
  std::string batch;
  for (auto& entry : taken) {
    // A 1,000,000-byte batch goes out before a 50,000-byte entry is added, since 1,050,000 exceeds
    // 1,048,576. An entry over the limit by itself is sent alone, not split.
    if (!batch.empty() && batch.size() + entry.size() > kMaxBatchBytes) {
      deliver_(batch + "]");
      batch.clear();
    }
    batch += batch.empty() ? "[" : ",";
    batch += entry;
  }
  if (!batch.empty()) deliver_(batch + "]");
}

}  // namespace quorvane::shell
