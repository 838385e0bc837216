#include "engine/audio/sidecar/sidecar_factory.hpp"

#include <fmt/format.h>

namespace quorvane::engine {

std::expected<std::unique_ptr<Transform>, TransformBuildError> build_sidecar_transform(
    const TransformKind& kind, std::shared_ptr<LiveAudioControl>) {
  return std::unexpected(TransformBuildError{TransformBuildError::Variant::Unsupported,
                                             fmt::format("{} is not available in this build", spec_name(kind))});
}

}  // namespace quorvane::engine
