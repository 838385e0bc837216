#pragma once
// The voice pickers of the studio view: the local speech engine's voices and
// the installed voices a clip can be converted into.
#include <expected>
#include <filesystem>
#include <string>

#include "studio/json_fields.hpp"

namespace quorvane::studio {

// The six voices of the local speech engine, always the same.
Json studio_list_tts_voices();

// One row per folder of <app data>/voicemods holding a regular file net_g.onnx,
// sorted by name (UTF-8 byte order, stable).
std::expected<Json, std::string> studio_list_target_voices();
// The same for a given application data folder.
std::expected<Json, std::string> list_target_voices_in(const std::filesystem::path& data_dir);

}  // namespace quorvane::studio
