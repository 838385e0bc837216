#pragma once
// The built-in effects: constructed (allocating) once per start, then
// process() per block without allocating.
#include <memory>

#include "engine/audio/transform.hpp"

namespace quorvane::engine {

// The effect for a built-in kind; null for the sidecar kinds and for a kind
// that this build does not provide.
std::unique_ptr<Transform> make_builtin_effect(const TransformKind& kind);

}  // namespace quorvane::engine
