#include "engine/audio/sidecar/sidecar_factory.hpp"

#include <fmt/format.h>

#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"

namespace quorvane::engine {

std::expected<std::unique_ptr<Transform>, TransformBuildError> build_sidecar_transform(
    const TransformKind& kind, std::shared_ptr<LiveAudioControl> live) {
  // Only Rvc keeps the live control record; under the other kinds posted
  // changes stay pending in it for the next Rvc run.
  live.reset();
  if (std::holds_alternative<kind::SidecarPassthrough>(kind)) return spawn_audio_sidecar("audio_double", {}, 1);
  if (std::holds_alternative<kind::RvcSidecarEcho>(kind)) {
    return spawn_audio_sidecar("velmorra_rvc_sidecar", {"--no-encoder"}, 2);
  }
  if (std::holds_alternative<kind::Rvc>(kind)) {
    return std::unexpected(TransformBuildError{
        TransformBuildError::Variant::SidecarUnavailable,
        "no prewarmed sidecar available: adopting a prewarmed velmorra_rvc_sidecar is not supported by this build"});
  }
  return std::unexpected(TransformBuildError{TransformBuildError::Variant::Unsupported,
                                             fmt::format("{} is not a sidecar kind", spec_name(kind))});
}

}  // namespace quorvane::engine
