/*
 * Turns a selected voice-mod id into the transform kind to run, and tells which sidecar program a
 * kind needs. An id is tried as a built-in first and then in the registry, so an imported mod
 * cannot replace a built-in of the same id. Whatever matches neither way ends in one invalid-input
 * error.
 */
#include "engine/service/voice_mod_resolution.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"

namespace quorvane::engine {
namespace {

// An id added here also belongs in kBuiltinVoiceModIds, which is a separate list in a different
// order. The order of these tests does not matter, as each compares a distinct id.
std::optional<TransformKind> builtin_kind(std::string_view id) {
  if (id == "quorvane_test_hardclip") return kind::TestHardClip{0.05f};
  if (id == "quorvane_sidecar_passthrough") return kind::SidecarPassthrough{};
  if (id == "quorvane_rvc_sidecar_echo") return kind::RvcSidecarEcho{};
  if (id == "vfx_pilot_radio") return kind::PilotRadio{};
  if (id == "vfx_telephone") return kind::Telephone{};
  if (id == "vfx_megaphone") return kind::Megaphone{};
  if (id == "vfx_robot") return kind::Robot{};
  if (id == "mic_clean_studio") return kind::CleanStudioMic{};
  if (id == "mic_podcast") return kind::PodcastVoice{};
  if (id == "vfx_reverb") return kind::Reverb{};
  if (id == "vfx_demon") return kind::Demon{};
  if (id == "vfx_autotune") return kind::Autotune{};
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sidecar_program_of(const TransformKind& kind) {
  // The real conversion and its echo variant share one program; kinds not named in this function
  // have none.
  if (std::holds_alternative<kind::Rvc>(kind) || std::holds_alternative<kind::RvcSidecarEcho>(kind)) {
    return kVoiceConversionProgram;
  }
  if (std::holds_alternative<kind::SidecarPassthrough>(kind)) return "audio_double";
  return std::nullopt;
}

bool is_rvc_model_type(std::string_view model_type) {
  // The length test comes first, so only three-byte texts are lower-cased: "RVC" passes, "rvc2"
  // and "rvc " do not.
  return model_type.size() == 3 && to_lower_ascii(model_type) == "rvc";
}

std::expected<TransformKind, EngineError> resolve_transform_kind(const std::optional<std::string>& voice_mod_id,
                                                                 const VoiceModRegistryMap& registry) {
  if (!voice_mod_id) return kind::Passthrough{};
  if (auto builtin = builtin_kind(*voice_mod_id)) return *builtin;
  // An entry with another model type is treated like an unknown id and falls through to the error.
  if (auto entry = registry.find(*voice_mod_id);
      entry != registry.end() && is_rvc_model_type(entry->second.model_type)) {
    const ImportedVoiceMod& mod = entry->second;
    std::optional<std::string> index_path;
    // A path of white space alone counts as no index, so the transform gets an empty optional
    // rather than a blank path.
    if (!is_blank_unicode(mod.index_path)) index_path = mod.index_path;  // handed on untrimmed
    return kind::Rvc{mod.model_path, std::move(index_path), mod.pitch_semitones, mod.index_rate};
  }
  return std::unexpected(EngineError::invalid_input(fmt::format(
      "voice mod `{}` is not wired to a real transform yet — pick `Test: Hard Clip`, `Sidecar: Passthrough`, or "
      "`Sidecar: RVC Echo` from the voice mod dropdown to run a working validation transform",
      safe_quote(*voice_mod_id))));
}

}  // namespace quorvane::engine
