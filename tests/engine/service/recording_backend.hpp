/*
 * Turns every engine operation into a line of text that a test can compare. Each backend method
 * passes its bare operation name and its formatted call to one shared log, which stores the text,
 * runs the hook and then looks the name up among the armed failures. Test and backend share the
 * log by shared pointer, so failures can still be armed once the service owns the backend. One
 * mutex guards the log, since the recovery thread may call the backend while the test reads.
 */
#pragma once
// An engine backend that records every call (in order) and fails the
// operations it is told to fail. The test keeps the log after handing the
// backend to the service.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/service/engine_backend.hpp"

namespace quorvane::engine::testing {

struct BackendLog {
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return calls_;
  }
  void fail(const std::string& operation, EngineError error) {
    std::lock_guard lock(mutex);
    failures.insert_or_assign(operation, std::move(error));
  }
  // Only the call list is emptied: armed failures and the import counter stay as they were.
  void clear() {
    std::lock_guard lock(mutex);
    calls_.clear();
  }
  // Runs inside every call, before it answers (for checks of the order
  // against the audio side).
  std::function<void(const std::string& operation)> on_call;

  // The hook is copied under the lock but run without it, because the mutex is not recursive and a
  // hook may call calls() or fail(). A failure armed by the hook already applies to this call.
  std::expected<void, EngineError> record(const std::string& operation, const std::string& call) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex);
      calls_.push_back(call);
      hook = on_call;
    }
    if (hook) hook(operation);
    std::lock_guard lock(mutex);
    // The failure stays in the map, so the operation keeps failing until its entry is removed.
    if (auto failure = failures.find(operation); failure != failures.end()) return std::unexpected(failure->second);
    return {};
  }

  std::mutex mutex;
  std::vector<std::string> calls_;
  std::map<std::string, EngineError> failures;
  int imports = 0;
};

class RecordingBackend final : public EngineBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<BackendLog> log) : log_(std::move(log)) {}

  std::expected<void, EngineError> start() override { return log_->record("start", "start"); }
  std::expected<void, EngineError> stop() override { return log_->record("stop", "stop"); }
  std::expected<void, EngineError> set_input_device(std::string_view id) override {
    return log_->record("set_input_device", fmt::format("set_input_device({})", id));
  }
  std::expected<void, EngineError> set_output_device(std::string_view id) override {
    return log_->record("set_output_device", fmt::format("set_output_device({})", id));
  }
  std::expected<void, EngineError> set_voice_mod(std::optional<std::string_view> id) override {
    return log_->record("set_voice_mod", fmt::format("set_voice_mod({})", id ? *id : "none"));
  }
  std::expected<std::string, EngineError> import_voice_model(const ImportRequest& r) override {
    auto outcome = log_->record("import_voice_model", fmt::format("import_voice_model({}, {}, {}, {})", r.name,
                                                                  r.model_type, r.model_path, r.index_path));
    // A refused import leaves before the counter moves, so the first successful one is eng_test_1.
    if (!outcome) return std::unexpected(outcome.error());
    std::lock_guard lock(log_->mutex);
    return fmt::format("eng_test_{}", ++log_->imports);
  }
  std::expected<void, EngineError> delete_voice_model(std::string_view id) override {
    return log_->record("delete_voice_model", fmt::format("delete_voice_model({})", id));
  }

 private:
  std::shared_ptr<BackendLog> log_;
};

}  // namespace quorvane::engine::testing
