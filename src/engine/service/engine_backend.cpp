/*
 * Holds one process-wide starter for the sidecar backend, in an atomic so that installing and
 * reading it need no lock.
 */
#include "engine/service/engine_backend.hpp"

#include <atomic>

namespace quorvane::engine {
namespace {

std::expected<std::unique_ptr<EngineBackend>, std::string> no_sidecar_backend() {
  return std::unexpected(std::string("engine-sidecar backend not built in"));
}

std::atomic<SidecarBackendStarter> g_sidecar_starter{&no_sidecar_backend};

}  // namespace

void install_sidecar_backend_starter(SidecarBackendStarter starter) {
  // A null starter restores the default, so the stored pointer can be called without a check.
  g_sidecar_starter.store(starter ? starter : &no_sidecar_backend);
}

SidecarBackendStarter sidecar_backend_starter() { return g_sidecar_starter.load(); }

}  // namespace quorvane::engine
