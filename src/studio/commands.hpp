#pragma once
// The clip library commands: list, play (audio bytes), rename, delete and
// export. Each answers one JSON value or the error's display text.
#include <expected>
#include <string>

#include "studio/json_fields.hpp"
#include "studio/state.hpp"

namespace quorvane::studio {

std::expected<Json, std::string> studio_list_clips(StudioState& state);
std::expected<Json, std::string> studio_get_clip_audio(StudioState& state, const std::string& id);
std::expected<Json, std::string> studio_get_clip_source_audio(StudioState& state, const std::string& id);
std::expected<Json, std::string> studio_rename_clip(StudioState& state, const std::string& id,
                                                    const std::string& title);
std::expected<Json, std::string> studio_delete_clip(StudioState& state, const std::string& id);
std::expected<Json, std::string> studio_export_clip(StudioState& state, const std::string& id,
                                                    const std::string& dest_path);

}  // namespace quorvane::studio
