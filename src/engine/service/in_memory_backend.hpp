#pragma once
// Two backends without a child process: the in-memory one only checks its
// arguments and waits a fixed time per call (the engine proper is simulated);
// the unavailable one fails every call with the reason the sidecar backend
// could not start. Control code; the waits block the caller.
#include <chrono>
#include <functional>
#include <string>

#include "engine/service/engine_backend.hpp"

namespace quorvane::engine {

class InMemoryEngineBackend final : public EngineBackend {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  // `sleep` replaces the real wait in tests.
  explicit InMemoryEngineBackend(Sleep sleep = nullptr);

  std::expected<void, EngineError> start() override;
  std::expected<void, EngineError> stop() override;
  std::expected<void, EngineError> set_input_device(std::string_view device_id) override;
  std::expected<void, EngineError> set_output_device(std::string_view device_id) override;
  std::expected<void, EngineError> set_voice_mod(std::optional<std::string_view> engine_model_id) override;
  std::expected<std::string, EngineError> import_voice_model(const ImportRequest& request) override;
  std::expected<void, EngineError> delete_voice_model(std::string_view engine_model_id) override;

 private:
  void wait(std::chrono::milliseconds duration) const;
  Sleep sleep_;
};

// "eng_" + counter (process-wide, from 1) + "_" + sub-second nanoseconds, both
// in lower-case hex padded to 8 digits.
std::string mint_engine_model_id(uint32_t counter, uint32_t subsec_nanos);

class UnavailableEngineBackend final : public EngineBackend {
 public:
  explicit UnavailableEngineBackend(std::string message) : message_(std::move(message)) {}

  std::expected<void, EngineError> start() override { return fail(); }
  std::expected<void, EngineError> stop() override { return fail(); }
  std::expected<void, EngineError> set_input_device(std::string_view) override { return fail(); }
  std::expected<void, EngineError> set_output_device(std::string_view) override { return fail(); }
  std::expected<void, EngineError> set_voice_mod(std::optional<std::string_view>) override { return fail(); }
  std::expected<std::string, EngineError> import_voice_model(const ImportRequest&) override {
    return std::unexpected(EngineError::backend_failure(message_));
  }
  std::expected<void, EngineError> delete_voice_model(std::string_view) override { return fail(); }

  const std::string& message() const { return message_; }

 private:
  std::expected<void, EngineError> fail() const { return std::unexpected(EngineError::backend_failure(message_)); }
  std::string message_;
};

}  // namespace quorvane::engine
