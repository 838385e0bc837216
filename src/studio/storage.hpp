#pragma once
// The clip store: `index.json` (the clip records, newest first) and two WAV
// files per clip in one folder. Every index change is one load-change-save
// under the store's lock; saves are crash-safe (see platform/files/durable_file.hpp).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "studio/errors.hpp"
#include "studio/types.hpp"

namespace quorvane::studio {

inline constexpr size_t kClipCap = 200;

// "clip-" + 13 lower-case hex digits + "-" + 8 lower-case hex digits.
bool is_valid_clip_id(std::string_view id);

// The only way a clip id becomes part of a path: any other form is NotFound.
std::expected<std::filesystem::path, StorageError> clip_audio_path(const std::filesystem::path& dir,
                                                                   std::string_view id);
std::expected<std::filesystem::path, StorageError> clip_source_audio_path(const std::filesystem::path& dir,
                                                                          std::string_view id);

std::filesystem::path index_path(const std::filesystem::path& dir);

// Missing or empty file: an empty list.
std::expected<std::vector<ClipMeta>, StorageError> load_index(const std::filesystem::path& dir);
// Replaces index.json through index.json.tmp, flushed to stable storage.
std::expected<void, StorageError> save_index(const std::filesystem::path& dir, const std::vector<ClipMeta>& clips);

// Stable; larger createdAt first.
void sort_newest_first(std::vector<ClipMeta>& clips);

// Removes both audio files of a clip; failures ignored.
void remove_clip_files(const std::filesystem::path& dir, std::string_view id);

// Writes one clip audio file crash-safely (`<target>.tmp`, flushed, renamed).
std::expected<void, StorageError> write_clip_audio(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// Removes the temporary files that interrupted saves left (`index.json.tmp`,
// `<id>.wav.tmp`, `<id>.source.wav.tmp`); regular files only, since a link
// there is not ours. Run when the store is opened, before any save.
void remove_interrupted_saves(const std::filesystem::path& dir);

// Removes the clip audio files (`<id>.wav`, `<id>.source.wav`) that no entry
// of the index names: a save that was killed after writing a clip's audio and
// before adding its entry, or after removing an entry and before its files,
// left them. Only regular files of that naming form go; without an index that
// reads whole (missing, empty or damaged: it might name them all) nothing
// does. Run when the store is opened, before any clip job. Answers how many
// files went.
size_t remove_unlisted_audio(const std::filesystem::path& dir);

// The index updates of the studio, serialised against each other.
class ClipStore {
 public:
  explicit ClipStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

  std::expected<std::vector<ClipMeta>, StorageError> list() const { return load_index(dir_); }

  // Adds a finished clip. Beyond kClipCap the oldest of the other clips are
  // evicted (never the clip being added, whatever the clock did); the index is
  // saved before their files are removed.
  std::expected<void, StorageError> add_clip(ClipMeta meta);
  // Sets the trimmed title of the first entry with `id`.
  std::expected<ClipMeta, StorageError> rename_clip(std::string_view id, std::string_view title);
  // Drops every entry with `id`, saves, then removes the clip's files.
  std::expected<void, StorageError> delete_clip(std::string_view id);

 private:
  std::filesystem::path dir_;
  std::mutex index_mutex_;
};

}  // namespace quorvane::studio
