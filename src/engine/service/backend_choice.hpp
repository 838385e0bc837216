#pragma once
// The engine backend chosen once, from QUORVANE_ENGINE_BACKEND, when the
// engine service is built. Never fails: an unknown name gives the in-memory
// backend, a failed sidecar start the unavailable backend.
#include <memory>
#include <optional>
#include <string>

#include "engine/service/engine_backend.hpp"

namespace quorvane::engine {

struct BackendChoice {
  std::unique_ptr<EngineBackend> backend;
  std::string label;  // "memory", "sidecar" or "sidecar (failed: {})"
};

// `value` is the variable's raw bytes (nothing: unset); `sidecar` starts the
// engine-sidecar backend.
BackendChoice choose_backend(const std::optional<std::string>& value, SidecarBackendStarter sidecar);

}  // namespace quorvane::engine
