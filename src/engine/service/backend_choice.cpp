/*
 * Maps the configured name to an engine backend and a label for it. Unset, empty, "memory" and
 * unknown names end at the in-memory backend; "sidecar" calls the given starter, and a failed
 * start is kept as a backend that carries the error.
 */
#include "engine/service/backend_choice.hpp"

#include <fmt/format.h>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "engine/service/in_memory_backend.hpp"

namespace quorvane::engine {
namespace {

BackendChoice in_memory() { return BackendChoice{std::make_unique<InMemoryEngineBackend>(), "memory"}; }

}  // namespace

BackendChoice choose_backend(const std::optional<std::string>& value, SidecarBackendStarter sidecar) {
  // Bytes that are not valid UTF-8 are handled like an unset variable, so the trimming and quoting
  // below work on valid text.
  if (!value || !is_valid_utf8(*value)) {
    diag::line("[quorvane] using in-memory engine backend");
    return in_memory();
  }
  const std::string_view name = trim_unicode(*value);
  if (name.empty() || name == "memory") {
    diag::line("[quorvane] using in-memory engine backend");
    return in_memory();
  }
  if (name == "sidecar") {
    auto started = sidecar ? sidecar() : std::unexpected(std::string("engine-sidecar backend not built in"));
    // A start that succeeds with a null pointer is not accepted; it is reported below with the
    // same text as a null starter.
    if (started && *started) return BackendChoice{std::move(*started), "sidecar"};
    const EngineError error =
        EngineError::backend_failure(started ? std::string("engine-sidecar backend not built in") : started.error());
    std::string message = fmt::format("sidecar backend requested but unavailable: {}", error.display());
    // Logged before the message is moved into the backend.
    diag::linef("[quorvane] {} — every engine action will surface this error", message);
    return BackendChoice{std::make_unique<UnavailableEngineBackend>(std::move(message)),
                         fmt::format("sidecar (failed: {})", error.display())};
  }
  diag::linef("[quorvane] unknown QUORVANE_ENGINE_BACKEND={}; using in-memory backend", debug_quoted(name));
  return in_memory();
}

}  // namespace quorvane::engine
