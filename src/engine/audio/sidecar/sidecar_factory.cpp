#include "engine/audio/sidecar/sidecar_factory.hpp"

#include <fmt/format.h>

#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"
#include "engine/audio/sidecar/warm_sidecar.hpp"

namespace quorvane::engine {

std::expected<std::unique_ptr<Transform>, TransformBuildError> build_sidecar_transform(
    const TransformKind& kind, std::shared_ptr<LiveAudioControl> live, const SidecarOptions& options) {
  // Only Rvc keeps the live control record; under the other kinds posted
  // changes stay pending in it for the next Rvc run.
  if (const auto* rvc = std::get_if<kind::Rvc>(&kind)) return adopt_prewarmed_sidecar(*rvc, std::move(live), options);
  live.reset();
  if (std::holds_alternative<kind::SidecarPassthrough>(kind)) {
    return spawn_audio_sidecar("audio_double", {}, 1, options.timeouts.handshake);
  }
  if (std::holds_alternative<kind::RvcSidecarEcho>(kind)) {
    return spawn_audio_sidecar(kVoiceConversionProgram, {"--no-encoder"}, 2, options.timeouts.handshake);
  }
  return std::unexpected(TransformBuildError{TransformBuildError::Variant::Unsupported,
                                             fmt::format("{} is not a sidecar kind", spec_name(kind))});
}

}  // namespace quorvane::engine
