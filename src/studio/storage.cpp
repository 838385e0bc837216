/*
 * Keeps the clip list as a JSON index beside the audio files and changes it by loading, editing
 * and saving it whole. ClipStore's add, rename and delete do this under one mutex, while the free
 * functions take a folder and lock nothing themselves. Audio files are removed only after the
 * index that no longer names them is saved, so an interruption leaves stray files rather than
 * entries without audio. The two clean-up passes collect such leftovers and must run before clips
 * are being saved, because a file still on its way into the index looks the same.
 */
#include "studio/storage.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <unistd.h>

#include "common/unicode_text.hpp"
#include "platform/files/durable_file.hpp"
#include "platform/files/folder_tree.hpp"

namespace quorvane::studio {
namespace fs = std::filesystem;

// The length is 5 + 13 + 1 + 8 = 27, as in "clip-0123456789abc-01234567", with the second dash at
// position 18. It is tested first so that id[18] exists. No slash or dot passes, so a valid id
// cannot lead out of the clips folder.
bool is_valid_clip_id(std::string_view id) {
  if (id.size() != 27 || id.substr(0, 5) != "clip-" || id[18] != '-') return false;
  for (size_t i = 5; i < 27; ++i) {
    if (i == 18) continue;
    char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {
// Checks only the form of the id; a path is returned whether or not the file exists.
std::expected<fs::path, StorageError> clip_path(const fs::path& dir, std::string_view id, std::string_view suffix) {
  if (!is_valid_clip_id(id)) return std::unexpected(StorageError::not_found(std::string(id)));
  return dir / (std::string(id) + std::string(suffix));
}
}  // namespace

std::expected<fs::path, StorageError> clip_audio_path(const fs::path& dir, std::string_view id) {
  return clip_path(dir, id, ".wav");
}

std::expected<fs::path, StorageError> clip_source_audio_path(const fs::path& dir, std::string_view id) {
  return clip_path(dir, id, ".source.wav");
}

fs::path index_path(const fs::path& dir) { return dir / "index.json"; }

std::expected<std::vector<ClipMeta>, StorageError> load_index(const fs::path& dir) {
  auto bytes = platform::read_whole_file(index_path(dir));
  if (!bytes) {
    // No index yet is an empty store; a link whose target is missing (a
    // drive that is not mounted) is not, or the next save would replace it.
    std::error_code ec;
    bool is_link = fs::is_symlink(fs::symlink_status(index_path(dir), ec));
    if (bytes.error().not_found() && !is_link) return std::vector<ClipMeta>{};
    return std::unexpected(StorageError::io(bytes.error().text));
  }
  if (bytes->empty()) return std::vector<ClipMeta>{};
  auto clips = parse_index_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!clips) return std::unexpected(StorageError::json(clips.error()));
  // add_clip finds its insert position by relying on this order, whatever order the file had.
  sort_newest_first(*clips);
  return std::move(*clips);
}

std::expected<void, StorageError> save_index(const fs::path& dir, const std::vector<ClipMeta>& clips) {
  // The text is made before any file is touched, so a list that cannot be written as JSON leaves
  // the old index in place. The entries are saved in the order given.
  auto text = index_text(clips);
  if (!text) return std::unexpected(StorageError::json(text.error()));
  auto target = index_path(dir);
  // This name must stay one that is_save_leftover recognises, or an interrupted save would leave
  // it behind for good.
  auto temp = dir / "index.json.tmp";
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  if (auto written = platform::replace_file_durably(target, temp, bytes); !written) {
    return std::unexpected(StorageError::io(written.error().text));
  }
  return {};
}

void sort_newest_first(std::vector<ClipMeta>& clips) {
  // The comparison must be strict: std::stable_sort does not allow >=, and with > clips of equal
  // age keep their order.
  std::stable_sort(clips.begin(), clips.end(),
                   [](const ClipMeta& a, const ClipMeta& b) { return a.created_at > b.created_at; });
}

void remove_clip_files(const fs::path& dir, std::string_view id) {
  std::error_code ignored;
  // An id of the wrong form yields no path, so nothing is removed for it. The two removals are
  // independent: if one fails, the other is still tried.
  if (auto path = clip_audio_path(dir, id)) fs::remove(*path, ignored);
  if (auto path = clip_source_audio_path(dir, id)) fs::remove(*path, ignored);
}

std::expected<void, StorageError> write_clip_audio(const fs::path& target, std::span<const uint8_t> bytes) {
  auto temp = target;
  // += extends the file name itself, "x.wav" to "x.wav.tmp", where /= would name an entry below
  // it.
  temp += ".tmp";
  if (auto written = platform::replace_file_durably(target, temp, bytes); !written) {
    return std::unexpected(StorageError::io(written.error().text));
  }
  return {};
}

namespace {

bool is_save_leftover(std::string_view name) {
  if (!name.ends_with(".tmp")) return false;
  name.remove_suffix(4);
  if (name == "index.json") return true;
  // The longer suffix must come first: "<id>.source.wav" also ends with ".wav", and the first
  // match decides, so the id would be tested as "<id>.source" and refused.
  for (std::string_view audio : {".source.wav", ".wav"}) {
    if (name.ends_with(audio)) return is_valid_clip_id(name.substr(0, name.size() - audio.size()));
  }
  return false;
}

// The clip a file of the store's own audio naming belongs to ("<id>.wav",
// "<id>.source.wav"); empty for any other name.
std::string_view audio_owner(std::string_view name) {
  for (std::string_view audio : {".source.wav", ".wav"}) {
    if (!name.ends_with(audio)) continue;
    // A view into `name`, valid only as long as the caller keeps that string.
    const std::string_view id = name.substr(0, name.size() - audio.size());
    if (is_valid_clip_id(id)) return id;
  }
  return {};
}

}  // namespace

size_t remove_unlisted_audio(const fs::path& dir) {
  // Reads the file directly because load_index answers a missing or empty index with an empty
  // list, and against that every clip's audio would count as unlisted.
  auto bytes = platform::read_whole_file(index_path(dir));
  if (!bytes || bytes->empty()) return 0;
  auto clips = parse_index_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!clips) return 0;
  // std::less<> lets the set be searched with a string_view, without building a string for each
  // file.
  std::set<std::string, std::less<>> listed;
  for (const auto& clip : *clips) listed.insert(clip.id);

  // Names first, removal after: removing while listing may skip entries.
  std::vector<fs::path> unlisted;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A named string, since `owner` below points into it.
    const std::string name = it->path().filename().native();
    const std::string_view owner = audio_owner(name);
    if (!owner.empty() && !listed.contains(owner)) unlisted.push_back(it->path());
  }
  size_t removed = 0;
  for (const auto& path : unlisted) {
    // Regular files only: a link there is not ours.
    if (platform::entry_kind(path).value_or(platform::EntryKind::Other) != platform::EntryKind::File) continue;
    // unlink removes the entry itself and never follows a link; only removals that succeed are
    // counted.
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

void remove_interrupted_saves(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_save_leftover(it->path().filename().string())) continue;
    // Kept apart from `ec`, which the loop condition tests: a failed type query should skip one
    // entry, not end the pass.
    std::error_code kind_ec;
    // is_regular_file follows links, so a link to a regular file passes it and has to be ruled out
    // separately.
    if (it->is_regular_file(kind_ec) && !it->is_symlink(kind_ec)) ::unlink(it->path().c_str());
  }
}

std::expected<void, StorageError> ClipStore::add_clip(ClipMeta meta) {
  std::lock_guard lock(index_mutex_);
  auto loaded = load_index(dir_);
  if (!loaded) return std::unexpected(loaded.error());
  auto& clips = *loaded;
  // Behind every entry at least as new, ahead of every older one: the same
  // place a stable sort of the appended list gives it.
  auto place =
      std::find_if(clips.begin(), clips.end(), [&](const ClipMeta& c) { return c.created_at < meta.created_at; });
  // Taken before the insert, which may invalidate `place`. With times 30, 20, 20, 10 and a new
  // clip at 20, the position is 3, which is also the new clip's index afterwards.
  size_t new_pos = static_cast<size_t>(place - clips.begin());
  clips.insert(place, std::move(meta));

  std::vector<ClipMeta> kept;
  std::vector<std::string> evicted;
  if (clips.size() > kClipCap) {
    // Keep the new clip and the newest of the others, kClipCap in all.
    size_t others_kept = 0;
    // With 200 clips stored and a new one older than all of them, the new clip is at 200: entries
    // 0 to 198 stay, 199 is evicted and the new one is kept, 200 in all. An index that was already
    // over the cap loses several at once. The order is preserved.
    for (size_t i = 0; i < clips.size(); ++i) {
      if (i == new_pos) {
        kept.push_back(std::move(clips[i]));
      } else if (others_kept < kClipCap - 1) {
        kept.push_back(std::move(clips[i]));
        ++others_kept;
      } else {
        evicted.push_back(clips[i].id);
      }
    }
  } else {
    kept = std::move(clips);
  }
  // If the save fails, no audio has been removed; the new clip's own files are also left as they
  // are.
  if (auto saved = save_index(dir_, kept); !saved) return saved;
  // Only now that no saved entry names them may the files go.
  for (const auto& id : evicted) {
    // The index may name an id twice; evicting one entry must not take the files from the one that
    // stays.
    bool still_listed = std::any_of(kept.begin(), kept.end(), [&](const ClipMeta& c) { return c.id == id; });
    if (!still_listed) remove_clip_files(dir_, id);
  }
  return {};
}

std::expected<ClipMeta, StorageError> ClipStore::rename_clip(std::string_view id, std::string_view title) {
  std::lock_guard lock(index_mutex_);
  auto clips = load_index(dir_);
  if (!clips) return std::unexpected(clips.error());
  auto found = std::find_if(clips->begin(), clips->end(), [&](const ClipMeta& c) { return c.id == id; });
  if (found == clips->end()) return std::unexpected(StorageError::not_found(std::string(id)));
  // Trimming may leave an empty title, which is stored as it is. created_at does not change, so
  // the list needs no new sort.
  found->title = std::string(trim_unicode(title));
  ClipMeta changed = *found;
  if (auto saved = save_index(dir_, *clips); !saved) return std::unexpected(saved.error());
  return changed;
}

std::expected<void, StorageError> ClipStore::delete_clip(std::string_view id) {
  std::lock_guard lock(index_mutex_);
  auto clips = load_index(dir_);
  if (!clips) return std::unexpected(clips.error());
  auto before = clips->size();
  std::erase_if(*clips, [&](const ClipMeta& c) { return c.id == id; });
  // An unchanged size means that nothing matched; leaving here avoids rewriting the index and
  // touches no audio.
  if (clips->size() == before) return std::unexpected(StorageError::not_found(std::string(id)));
  if (auto saved = save_index(dir_, *clips); !saved) return saved;
  // Stopping between the save and this line leaves only unlisted audio, which
  // remove_unlisted_audio clears at the next opening.
  remove_clip_files(dir_, id);
  return {};
}

}  // namespace quorvane::studio
