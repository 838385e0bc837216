/*
 * Converts a transform kind to its log name and its debug text, finds a kind from its log name,
 * and prints build errors in the same debug style. The two name tables are read by the variant's
 * index, so their order must follow the alternatives of TransformKind. The reverse lookup is a
 * separate chain of comparisons that doesn't read the tables, so a renamed kind has to be changed
 * in both places.
 */
#include "engine/audio/transform.hpp"

#include <fmt/format.h>

#include "common/float_text.hpp"
#include "common/text.hpp"

namespace quorvane::engine {
namespace {

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// Entry i belongs to alternative i: Telephone has index 6 and reads "telephone". The array takes
// its size from the list, so a forgotten entry still compiles and the last kind would index past
// the end.
constexpr std::string_view kSpecNames[] = {
    "passthrough", "test-hard-clip", "sidecar-passthrough", "rvc-sidecar-echo", "rvc",    "pilot-radio", "telephone",
    "megaphone",   "robot",          "clean-studio-mic",    "podcast-voice",    "reverb", "demon",       "autotune",
};
constexpr std::string_view kVariantNames[] = {
    "Passthrough", "TestHardClip", "SidecarPassthrough", "RvcSidecarEcho", "Rvc",    "PilotRadio", "Telephone",
    "Megaphone",   "Robot",        "CleanStudioMic",     "PodcastVoice",   "Reverb", "Demon",      "Autotune",
};

}  // namespace

std::string_view spec_name(const TransformKind& kind) { return kSpecNames[kind.index()]; }

std::string debug_text(const TransformKind& kind) {
  // TestHardClip and Rvc match their own lambdas ahead of the generic one. The rest have no
  // fields, so the generic lambda needs only the outer variant's index.
  return std::visit(overloaded{
                        [](const kind::TestHardClip& k) {
                          return fmt::format("TestHardClip {{ threshold: {} }}", f32_debug_text(k.threshold));
                        },
                        [](const kind::Rvc& k) {
                          return fmt::format(
                              "Rvc {{ model_path: {}, index_path: {}, pitch_semitones: {}, index_rate: {} }}",
                              debug_quoted(k.model_path),
                              k.index_path ? fmt::format("Some({})", debug_quoted(*k.index_path)) : "None",
                              f32_debug_text(k.pitch_semitones), f32_debug_text(k.index_rate));
                        },
                        [&](const auto&) { return std::string(kVariantNames[kind.index()]); },
                    },
                    kind);
}

// The names of SidecarPassthrough, RvcSidecarEcho and Rvc give nothing here, although spec_name
// returns them.
std::optional<TransformKind> builtin_kind_from_spec_name(std::string_view name) {
  if (name == "passthrough") return kind::Passthrough{};
  if (name == "test-hard-clip") return kind::TestHardClip{0.05f};
  if (name == "pilot-radio") return kind::PilotRadio{};
  if (name == "telephone") return kind::Telephone{};
  if (name == "megaphone") return kind::Megaphone{};
  if (name == "robot") return kind::Robot{};
  if (name == "clean-studio-mic") return kind::CleanStudioMic{};
  if (name == "podcast-voice") return kind::PodcastVoice{};
  if (name == "reverb") return kind::Reverb{};
  if (name == "demon") return kind::Demon{};
  if (name == "autotune") return kind::Autotune{};
  return std::nullopt;
}

std::string TransformBuildError::debug_text() const {
  const char* name = variant == Variant::Unsupported          ? "Unsupported"
                     : variant == Variant::SidecarUnavailable ? "SidecarUnavailable"
                                                              : "ProgramMissing";
  return fmt::format("{}({})", name, debug_quoted(text));
}

}  // namespace quorvane::engine
