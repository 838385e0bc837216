#pragma once
// The engine service's view of the engine proper: seven blocking operations.
// The service owns exactly one backend, chosen once when it is built. The
// audio never passes through a backend; the backend is told about starts,
// stops, devices and voice models. Control code only: every operation may
// block its calling thread.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/api/engine_error.hpp"

namespace quorvane::engine {

// What an import hands the backend. Views borrowed from the caller.
struct ImportRequest {
  std::string_view name;
  std::string_view model_type;
  std::string_view model_path;
  std::string_view index_path;  // empty: no index
};

class EngineBackend {
 public:
  virtual ~EngineBackend() = default;
  virtual std::expected<void, EngineError> start() = 0;
  virtual std::expected<void, EngineError> stop() = 0;
  virtual std::expected<void, EngineError> set_input_device(std::string_view device_id) = 0;
  virtual std::expected<void, EngineError> set_output_device(std::string_view device_id) = 0;
  // Nothing: no voice model (passthrough or a built-in voice).
  virtual std::expected<void, EngineError> set_voice_mod(std::optional<std::string_view> engine_model_id) = 0;
  // Answers the engine model id under which the backend knows the model.
  virtual std::expected<std::string, EngineError> import_voice_model(const ImportRequest& request) = 0;
  virtual std::expected<void, EngineError> delete_voice_model(std::string_view engine_model_id) = 0;
};

// Starts the engine-sidecar backend (engine_double beside the executable).
// On failure it answers the detail text D; the service then builds the
// unavailable backend with "sidecar backend requested but unavailable: " +
// the display text of BackendFailure(D).
using SidecarBackendStarter = std::expected<std::unique_ptr<EngineBackend>, std::string> (*)();

// The starter the service uses for "sidecar". Until one is installed, every
// sidecar start fails with "engine-sidecar backend not built in".
void install_sidecar_backend_starter(SidecarBackendStarter starter);
SidecarBackendStarter sidecar_backend_starter();

}  // namespace quorvane::engine
