#pragma once
// The installed voices on disk: <app data>/voicemods/<voiceModId>/ with
// net_g.onnx, index.faiss and metadata.json, and the three synchronous
// commands that list, register and remove them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/api/voice_mod_registry.hpp"

namespace quorvane::catalog {

// A voice id names one folder, the same on every platform: not empty, no
// slash, backslash, colon or NUL, not made of dots only, not ending in a dot
// or a space, no device name of Windows (see platform/files/portable_name.hpp),
// and not the library's staging folder.
bool is_plain_folder_name(std::string_view id);
// The refusal of an id that is not a plain folder name (names the id, escaped,
// and why when that is not plain to see).
std::string invalid_voice_id_text(std::string_view id);

// The name of an entry of `voicemods` that differs from `id` only in letter
// case ("aria" for "ARIA"): one folder on Windows, so a voice of that id is
// not made beside it.
std::optional<std::string> case_variant_in(const std::filesystem::path& voicemods, std::string_view id);
// The refusal of such an id, in the words of the other refused ids.
std::string case_variant_text(std::string_view id, std::string_view installed);

// A path as text for the page, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// <app data>/voicemods, created with any missing parents. Errors:
// "could not resolve app local data dir: {}", "voicemods dir: {}".
std::expected<std::filesystem::path, std::string> voicemods_dir();

// Names of the complete voice folders (all three files present), in listing
// order. Never fails: an unlistable folder gives an empty list.
std::vector<std::string> scan_installed_voices(const std::filesystem::path& voicemods);

// Command bodies.
std::expected<nlohmann::ordered_json, std::string> list_installed_starter_voices();
std::expected<nlohmann::ordered_json, std::string> register_local_voicemod_cmd(engine::VoiceModRegistry& service,
                                                                               const std::string& voice_mod_id,
                                                                               float pitch_semitones, float index_rate,
                                                                               float output_volume_db);
std::expected<nlohmann::ordered_json, std::string> remove_voicemod_cmd(engine::VoiceModRegistry& service,
                                                                       const std::string& voice_mod_id);

}  // namespace quorvane::catalog
