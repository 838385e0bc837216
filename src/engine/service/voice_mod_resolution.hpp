#pragma once
// The one place where voice-mod ids meet transform kinds. Built-in ids are
// matched byte for byte before the registry; a registry entry runs only when
// its model type is "rvc" in any ASCII case.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/api/engine_error.hpp"
#include "engine/audio/transform.hpp"
#include "engine/service/engine_state.hpp"

namespace quorvane::engine {

// The twelve built-in ids, in the order runnable_voice_mod_ids lists them.
inline constexpr std::array<std::string_view, 12> kBuiltinVoiceModIds = {
    "quorvane_test_hardclip",
    "quorvane_sidecar_passthrough",
    "quorvane_rvc_sidecar_echo",
    "vfx_pilot_radio",
    "vfx_telephone",
    "vfx_megaphone",
    "vfx_robot",
    "vfx_reverb",
    "vfx_demon",
    "vfx_autotune",
    "mic_clean_studio",
    "mic_podcast",
};

// Whether the model type is exactly "rvc" in any ASCII case.
bool is_rvc_model_type(std::string_view model_type);

// The program beside our executable that the kind runs in, if any.
std::optional<std::string_view> sidecar_program_of(const TransformKind& kind);

// The kind of the selected voice mod (none: Passthrough), or InvalidInput
// "voice mod `{}` is not wired to a real transform yet — ...".
std::expected<TransformKind, EngineError> resolve_transform_kind(const std::optional<std::string>& voice_mod_id,
                                                                 const VoiceModRegistryMap& registry);

}  // namespace quorvane::engine
