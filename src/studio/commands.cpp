#include "studio/commands.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/files/durable_file.hpp"
#include "platform/paths/app_paths.hpp"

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

fs::path without_trailing_separator(const fs::path& path) {
  return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
}

// The real place of `path`: links and ".." resolved as far as the path
// exists, without a trailing separator.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return without_trailing_separator(ec ? path.lexically_normal() : real);
}

// Whether `inner` is `outer` or lies below it; both resolved.
bool is_within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// The clip index, the clips' audio, the voices, the log: an export written
// there would replace the application's own data. Judged where the path
// really leads, and where it leads without its last link (an export replaces
// a link at the destination itself).
bool is_inside_app_data(StudioState& state, const fs::path& dest) {
  std::vector<fs::path> own = {resolved(state.clips_dir())};
  if (auto data = platform::app_local_data_dir()) own.push_back(resolved(*data));
  const fs::path through_links = resolved(dest);
  const fs::path entry =
      without_trailing_separator((resolved(dest.parent_path()) / dest.filename()).lexically_normal());
  return std::any_of(own.begin(), own.end(), [&](const fs::path& folder) {
    return is_within(through_links, folder) || is_within(entry, folder);
  });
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

  // A path holds no NUL: the file system would see only what comes before.
  if (dest_path.find('\0') != std::string::npos) {
    return std::unexpected(copy_error("the destination path holds a NUL character"));
  }
  fs::path dest(dest_path);
  // The save dialog gives a full path; a relative one would land wherever
  // the application happens to run.
  if (!dest.is_absolute()) return std::unexpected(copy_error("the destination is not an absolute path"));
  std::error_code ec;
  // Writing the clip over itself would go through a temporary file and look
  // harmless, but it is never what the user meant: refuse it.
  if (fs::equivalent(*source, dest, ec) && !ec)
    return std::unexpected(copy_error("source and destination are the same file"));
  if (is_inside_app_data(state, dest)) {
    return std::unexpected(copy_error("the destination is inside the application's data folder"));
  }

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
