#include "catalog/voice_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "platform/files/durable_file.hpp"
#include "platform/files/folder_tree.hpp"
#include "platform/files/new_file.hpp"

namespace quorvane::catalog {
namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

// Guards the staging folder's creation and its removal once empty within
// this process.
std::mutex& staging_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool is_partial_name(std::string_view name) { return name.ends_with(".partial"); }

fs::path staging_root(const fs::path& voicemods) { return voicemods / std::string(kStagingFolderName); }

// Makes `path` a folder of our own: an existing real folder is kept, a new
// one made; a link or anything else there is refused.
std::expected<void, std::string> ensure_real_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  if (errno != EEXIST) return std::unexpected(platform::os_error_text(errno));
  auto kind = platform::entry_kind(path);
  if (!kind) return std::unexpected(kind.error().text);
  if (*kind == EntryKind::Folder) return {};
  if (*kind == EntryKind::Link) return std::unexpected(platform::link_refused(path).text);
  return std::unexpected(platform::os_error_text(EEXIST));
}

// Removes the partial files that downloads into the voice folder itself left
// (regular files only: a link there is not ours).
void remove_old_partials(const fs::path& voicemods) {
  std::error_code ec;
  for (fs::directory_iterator it(voicemods, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (platform::entry_kind(it->path()).value_or(EntryKind::Other) != EntryKind::Folder) continue;
    std::error_code inner;
    for (fs::directory_iterator file(it->path(), inner); !inner && file != fs::directory_iterator();
         file.increment(inner)) {
      const std::string name = file->path().filename().string();
      if (is_partial_name(name) && platform::entry_kind(file->path()).value_or(EntryKind::Other) == EntryKind::File) {
        ::unlink(file->path().c_str());
      }
    }
  }
}

}  // namespace

void open_voice_library(const fs::path& voicemods) {
  // Held through the clean-up: an install of this process starts only after
  // its library was opened, so the clean-up never meets one.
  static std::mutex mutex;
  static std::set<fs::path> opened;
  std::lock_guard lock(mutex);
  if (!opened.insert(voicemods).second) return;
  if (auto removed = platform::remove_entry(staging_root(voicemods)); !removed) {
    diag::linef("[quorvane] voice library: could not clean up {}: {}", staging_root(voicemods).string(),
                removed.error().text);
  }
  remove_old_partials(voicemods);
}

std::expected<StagedVoice, std::string> StagedVoice::begin(const fs::path& voicemods, const std::string& id) {
  const fs::path target = voicemods / id;
  const fs::path staged = staging_root(voicemods) / id;
  std::unique_lock lock(staging_mutex());
  if (auto root = ensure_real_folder(staging_root(voicemods)); !root) return std::unexpected(root.error());

  auto kind = platform::entry_kind(staged);
  if (!kind) return std::unexpected(kind.error().text);
  // Kept from an earlier attempt of this process: its files are checked
  // against the catalog like any others.
  if (*kind == EntryKind::Folder) return StagedVoice(staged, target);
  if (*kind != EntryKind::Missing) {
    if (auto removed = platform::remove_entry(staged); !removed) return std::unexpected(removed.error().text);
  }

  auto installed = platform::entry_kind(target);
  if (!installed) return std::unexpected(installed.error().text);
  // A file where the voice folder belongs is not ours to replace.
  if (*installed == EntryKind::File || *installed == EntryKind::Other) {
    return std::unexpected(platform::os_error_text(EEXIST));
  }
  if (::mkdir(staged.c_str(), 0755) != 0) return std::unexpected(platform::os_error_text(errno));
  lock.unlock();  // the staging folder is not empty now, so it stays
  // A link in place of the voice folder is not entered: the new version
  // replaces the link itself.
  if (*installed == EntryKind::Folder) {
    if (auto mirrored = platform::mirror_folder(target, staged, is_partial_name); !mirrored) {
      (void)platform::remove_entry(staged);
      return std::unexpected(mirrored.error().text);
    }
  }
  return StagedVoice(staged, target);
}

std::expected<void, std::string> StagedVoice::commit() {
  // The new entries must reach the disk before the folder is switched in.
  if (auto synced = platform::sync_folder(staged_); !synced) return std::unexpected(synced.error().text);
  auto swapped = platform::swap_into_place(staged_, target_);
  if (!swapped) return std::unexpected(swapped.error().text);
  std::lock_guard lock(staging_mutex());
  // The previous version, now at the staging name. Left over on failure, it
  // goes when the library is next opened.
  if (*swapped) (void)platform::remove_entry(staged_);
  ::rmdir(staged_.parent_path().c_str());  // only when no other voice is staged
  return {};
}

std::expected<void, std::string> discard_staged_voice(const fs::path& voicemods, const std::string& id) {
  std::lock_guard lock(staging_mutex());
  if (auto removed = platform::remove_entry(staging_root(voicemods), id); !removed) {
    return std::unexpected(removed.error().text);
  }
  ::rmdir(staging_root(voicemods).c_str());
  return {};
}

}  // namespace quorvane::catalog
