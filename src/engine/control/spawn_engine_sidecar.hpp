#pragma once
// Starting the engine-sidecar backend: engine_double from the folder of the
// running executable, standard input and output piped, standard error shared
// with ours. Nothing is sent at start; the first exchange comes with the
// first backend operation. The same launch starts a fresh child after a
// protocol fault.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/control/sidecar_engine_backend.hpp"

namespace quorvane::engine {

struct EngineSidecarLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::chrono::milliseconds exchange_timeout = kSidecarExchangeTimeout;
};

// engine_double beside the running executable ("current_exe: {}", "current_exe
// has no parent dir" when it cannot be found).
std::expected<std::filesystem::path, std::string> engine_double_path();

// Starts one child of `launch.program`, our end of its standard input
// non-blocking. Failures are the texts the unavailable backend reports
// ("failed to spawn sidecar at {}: {}", "sidecar stdin not captured").
std::expected<EngineSidecarChild, std::string> spawn_engine_child(const EngineSidecarLaunch& launch);

// The backend over a first child; a fresh one after a protocol fault comes
// from the same launch. Failures as spawn_engine_child's.
std::expected<std::unique_ptr<SidecarEngineBackend>, std::string> spawn_engine_sidecar(
    const EngineSidecarLaunch& launch);

// The service's starter for QUORVANE_ENGINE_BACKEND=sidecar (see
// install_sidecar_backend_starter): engine_double beside the executable.
std::expected<std::unique_ptr<EngineBackend>, std::string> start_engine_sidecar_backend();

}  // namespace quorvane::engine
