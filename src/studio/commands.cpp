#include "studio/commands.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/files/durable_file.hpp"

namespace quorvane::studio {
namespace fs = std::filesystem;

namespace {

Json bytes_json(const std::vector<uint8_t>& bytes) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(bytes.size());
  for (uint8_t byte : bytes) array.push_back(byte);
  return array;
}

std::expected<Json, std::string> audio_bytes(StudioState& state, const std::string& id, bool source) {
  auto path = source ? clip_source_audio_path(state.clips_dir(), id) : clip_audio_path(state.clips_dir(), id);
  if (!path) return std::unexpected(path.error().display());
  auto bytes = platform::read_whole_file(*path);
  if (!bytes) {
    if (bytes.error().not_found()) return std::unexpected(StorageError::not_found(id).display());
    return std::unexpected(StorageError::io(bytes.error().text).display());
  }
  return bytes_json(*bytes);
}

}  // namespace

std::expected<Json, std::string> studio_list_clips(StudioState& state) {
  auto clips = state.store().list();
  if (!clips) return std::unexpected(clips.error().display());
  return clip_list_json(*clips);
}

std::expected<Json, std::string> studio_get_clip_audio(StudioState& state, const std::string& id) {
  return audio_bytes(state, id, false);
}

std::expected<Json, std::string> studio_get_clip_source_audio(StudioState& state, const std::string& id) {
  return audio_bytes(state, id, true);
}

std::expected<Json, std::string> studio_rename_clip(StudioState& state, const std::string& id,
                                                    const std::string& title) {
  auto renamed = state.store().rename_clip(id, title);
  if (!renamed) return std::unexpected(renamed.error().display());
  return clip_meta_json(*renamed);
}

std::expected<Json, std::string> studio_delete_clip(StudioState& state, const std::string& id) {
  auto deleted = state.store().delete_clip(id);
  if (!deleted) return std::unexpected(deleted.error().display());
  return Json(nullptr);
}

std::expected<Json, std::string> studio_export_clip(StudioState& state, const std::string& id,
                                                    const std::string& dest_path) {
  auto source = clip_audio_path(state.clips_dir(), id);
  if (!source) return std::unexpected(source.error().display());
  auto copy_error = [&](const std::string& why) {
    return fmt::format("copy {} -> {}: {}", source->string(), safe_quote(dest_path, kQuotedMessageLimit), why);
  };

  fs::path dest(dest_path);
  // The save dialog gives a full path; a relative one would land wherever
  // the application happens to run.
  if (!dest.is_absolute()) return std::unexpected(copy_error("the destination is not an absolute path"));
  std::error_code ec;
  // Writing the clip over itself would go through a temporary file and look
  // harmless, but it is never what the user meant: refuse it.
  if (fs::equivalent(*source, dest, ec) && !ec)
    return std::unexpected(copy_error("source and destination are the same file"));

  auto bytes = platform::read_whole_file(*source);
  if (!bytes) return std::unexpected(copy_error(bytes.error().text));
  // The user's file is replaced whole or not at all, through a new file of
  // our own beside it (the folder is the user's: no name there is ours).
  if (auto written = platform::replace_file_beside(dest, *bytes); !written) {
    return std::unexpected(copy_error(written.error().text));
  }
  return Json(nullptr);
}

}  // namespace quorvane::studio
