#pragma once
#include <expected>
#include <memory>

#include "engine/audio/engine_health.hpp"
#include "engine/audio/live_control.hpp"
#include "engine/audio/sidecar/sidecar_options.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::engine {

// Builds the transform for `kind`. Logs "[quorvane] transform host: {spec}"
// first. Blocking for the sidecar kinds (spawn or adoption and handshake,
// as `sidecar` bounds them).
std::expected<TransformHost, TransformBuildError> build_transform_host(TransformKind kind,
                                                                       std::shared_ptr<LiveAudioControl> live,
                                                                       std::shared_ptr<EngineHealth> health,
                                                                       const SidecarOptions& sidecar = {});

}  // namespace quorvane::engine
