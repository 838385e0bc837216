#pragma once
// Builds the transforms that run in an audio sidecar child process.
#include <expected>
#include <memory>

#include "engine/audio/live_control.hpp"
#include "engine/audio/sidecar/sidecar_options.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::engine {

// For SidecarPassthrough, RvcSidecarEcho and Rvc: spawns (or adopts) the child
// and completes the handshake; blocking. `live` is kept only by Rvc, which
// adopts a prewarmed velmorra_rvc_sidecar from the options' slot.
std::expected<std::unique_ptr<Transform>, TransformBuildError> build_sidecar_transform(
    const TransformKind& kind, std::shared_ptr<LiveAudioControl> live, const SidecarOptions& options = {});

}  // namespace quorvane::engine
