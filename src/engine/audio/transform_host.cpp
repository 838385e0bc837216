/*
 * Builds a transform by one of two routes: the three sidecar kinds go to the sidecar factory and
 * the rest to the built-in effects. A failure on either route returns a TransformBuildError, so
 * the health record is attached only to a transform that was built.
 */
#include "engine/audio/transform_host.hpp"

#include <fmt/format.h>

#include "common/diag.hpp"
#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/audio/sidecar/sidecar_factory.hpp"

namespace quorvane::engine {
namespace {

bool is_sidecar_kind(const TransformKind& kind) {
  return std::holds_alternative<kind::SidecarPassthrough>(kind) || std::holds_alternative<kind::RvcSidecarEcho>(kind) ||
         std::holds_alternative<kind::Rvc>(kind);
}

}  // namespace

std::expected<TransformHost, TransformBuildError> build_transform_host(TransformKind kind,
                                                                       std::shared_ptr<LiveAudioControl> live,
                                                                       std::shared_ptr<EngineHealth> health,
                                                                       const SidecarOptions& sidecar) {
  diag::linef("[quorvane] transform host: {}", spec_name(kind));
  std::unique_ptr<Transform> transform;
  if (is_sidecar_kind(kind)) {
    // Checked before the factory is called, so an Rvc request without a control record fails
    // before a sidecar is asked for.
    if (std::holds_alternative<kind::Rvc>(kind) && !live) {
      return std::unexpected(TransformBuildError{TransformBuildError::Variant::SidecarUnavailable,
                                                 "Rvc transform requires a control_state for the live-update bus"});
    }
    // Only Rvc keeps the live control record; the others leave posts pending.
    auto built =
        build_sidecar_transform(kind, std::holds_alternative<kind::Rvc>(kind) ? std::move(live) : nullptr, sidecar);
    if (!built) return std::unexpected(built.error());
    transform = std::move(*built);
  } else {
    transform = make_builtin_effect(kind);
    // A null effect is the only failure sign on this route, and it becomes Unsupported with the
    // kind's spec name.
    if (!transform) {
      return std::unexpected(TransformBuildError{TransformBuildError::Variant::Unsupported,
                                                 fmt::format("{} is not available in this build", spec_name(kind))});
    }
  }
  if (health) transform->attach_health(std::move(health));
  // The kind is moved only here, because the branches and error texts above still read it.
  return TransformHost{std::move(kind), std::move(transform)};
}

}  // namespace quorvane::engine
