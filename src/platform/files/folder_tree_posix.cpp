/*
 * Removes, mirrors and exchanges whole folder trees. Removal and mirroring open their starting
 * folder by path and then recurse with calls relative to open descriptors, so a folder moved or
 * replaced by a link during the work cannot redirect them. Each level first collects the names
 * through Listing and only then acts on them. The exchange works on paths instead: it tries one
 * atomic rename, falls back according to the error, and flushes the parent folders last.
 */
#include "platform/files/folder_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/text.hpp"
#include "platform/files/file_handle.hpp"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

// A listing of a folder open as `fd` (which stays the caller's).
class Listing {
 public:
  explicit Listing(int fd) {
    // closedir also closes the descriptor it was given, so the stream gets a duplicate and the
    // caller can go on using `fd`.
    const int copy = ::dup(fd);
    if (copy >= 0) {
      dir_ = ::fdopendir(copy);
      if (dir_ == nullptr) {
        ::close(copy);
      } else {
        ::rewinddir(dir_);  // the copy shares its position with `fd`
      }
    }
  }
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // Must be checked before next(), which hands `dir_` to readdir without a test.
  bool ok() const { return dir_ != nullptr; }
  // Entry names without "." and ".."; errno is 0 at the end, else the error.
  const char* next() {
    for (;;) {
      // readdir returns null both at the end and on failure, and leaves errno alone at the end.
      // Clearing it first is what lets callers tell the two apart.
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) return nullptr;
      const std::string_view name = entry->d_name;
      // The name lies in the stream's own storage and may be overwritten by the next call, so
      // callers copy it at once.
      if (name != "." && name != "..") return entry->d_name;
    }
  }

 private:
  DIR* dir_ = nullptr;
};

// Depth-first removal: the children go through this same function before their folder is unlinked.
// ENOENT counts as success at each step, because an entry that somebody else removed meanwhile is
// gone as wanted.
std::expected<void, FileError> remove_at(int parent_fd, const char* name) {
  struct stat st{};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_file_error());
  }
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW covers the time since fstatat: if the folder was replaced by a link, the open
    // fails instead of emptying the folder the link points to.
    FileHandle fd(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) return {};
      return std::unexpected(last_file_error());
    }
    // Names first, removal after: removing while reading may skip entries.
    std::vector<std::string> names;
    {
      // The listing is closed at the end of this block, before the recursion, so a deep tree holds
      // one descriptor per level and not two.
      Listing listing(fd.get());
      if (!listing.ok()) return std::unexpected(last_file_error());
      while (const char* child = listing.next()) names.emplace_back(child);
      if (errno != 0) return std::unexpected(last_file_error());
    }
    for (const auto& child : names) {
      if (auto removed = remove_at(fd.get(), child.c_str()); !removed) return removed;
    }
    // A child created after the listing was read keeps the folder from being empty, and this call
    // then reports the failure.
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(last_file_error());
    return {};
  }
  if (::unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return std::unexpected(last_file_error());
  return {};
}

std::expected<void, FileError> copy_file_at(int from_dir, const char* name, int to_dir, mode_t mode) {
  // Non-blocking and checked again once open: what was a file when listed may
  // have become a fifo since.
  FileHandle in(::openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return std::unexpected(last_file_error());
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_file_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{os_error_text(EINVAL), EINVAL});
  // O_EXCL makes an existing entry an error, so the copy never writes into a file that was already
  // there. The process's umask still applies to `mode`.
  FileHandle out(::openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return std::unexpected(last_file_error());
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_file_error());
    }
    if (n == 0) break;
    if (auto written = write_all_to_file(out.get(), {reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)});
        !written) {
      return written;
    }
  }
  if (::fsync(out.get()) != 0) return std::unexpected(last_file_error());
  if (!out.close()) return std::unexpected(last_file_error());
  return {};
}

std::expected<void, FileError> copy_link_at(int from_dir, const char* name, int to_dir) {
  std::vector<char> target(256);
  for (;;) {
    // readlinkat adds no terminator and cuts a long target without an error, so a full buffer
    // counts as possibly cut. A target of 300 bytes fills the first 256, the buffer grows to 512,
    // and the second call returns 300 with room for the terminator.
    const ssize_t n = ::readlinkat(from_dir, name, target.data(), target.size());
    if (n < 0) return std::unexpected(last_file_error());
    if (static_cast<size_t>(n) < target.size()) {
      target[static_cast<size_t>(n)] = '\0';
      break;
    }
    target.resize(target.size() * 2);
  }
  if (::symlinkat(target.data(), to_dir, name) != 0) return std::unexpected(last_file_error());
  return {};
}

// Mirrors one level and calls itself for subfolders. Names already present in `to_dir` make the
// link, copy or mkdir fail, which is why the destination has to start empty. The first error ends
// the work and leaves what was mirrored so far.
std::expected<void, FileError> mirror_at(int from_dir, int to_dir, const std::function<bool(std::string_view)>* skip) {
  std::vector<std::string> names;
  {
    Listing listing(from_dir);
    if (!listing.ok()) return std::unexpected(last_file_error());
    while (const char* name = listing.next()) {
      // Both a null pointer and an empty std::function mean that nothing is left out; calling an
      // empty one would throw.
      if (skip == nullptr || !*skip || !(*skip)(name)) names.emplace_back(name);
    }
    if (errno != 0) return std::unexpected(last_file_error());
  }
  for (const auto& entry : names) {
    const char* name = entry.c_str();
    struct stat st{};
    if (::fstatat(from_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return std::unexpected(last_file_error());
    }
    // Starts as success, which is also the result for a file that was hard linked and for a fifo,
    // socket or device, which no branch below handles.
    std::expected<void, FileError> done;
    if (S_ISREG(st.st_mode)) {
      if (::linkat(from_dir, name, to_dir, name, 0) != 0) {
        // No hard links here (another file system under the folder, FAT,
        // the link limit): a copy holds the same bytes.
        if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != ENOSYS) {
          return std::unexpected(last_file_error());
        }
        // The mask keeps the permission bits and drops set-user-ID, set-group-ID and sticky.
        done = copy_file_at(from_dir, name, to_dir, st.st_mode & 0777);
      }
    } else if (S_ISLNK(st.st_mode)) {
      done = copy_link_at(from_dir, name, to_dir);
    } else if (S_ISDIR(st.st_mode)) {
      // The owner bits are added because the new folder must be opened and filled next: a source
      // of mode 0555 is created with 0755, less the umask.
      if (::mkdirat(to_dir, name, (st.st_mode & 0777) | 0700) != 0) return std::unexpected(last_file_error());
      FileHandle from(::openat(from_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!from) return std::unexpected(last_file_error());
      FileHandle to(::openat(to_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!to) return std::unexpected(last_file_error());
      // The null `skip` limits the filter to the top level; a name left out there is still
      // mirrored inside a subfolder.
      done = mirror_at(from.get(), to.get(), nullptr);
    }
    if (!done) return done;
  }
  return {};
}

FileError not_a_folder(const fs::path& path) {
  return FileError{os_error_text(ENOTDIR) + ": " + safe_quote(path.string(), kQuotedMessageLimit), ENOTDIR};
}

}  // namespace

std::expected<EntryKind, FileError> entry_kind(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT means missing. A path that runs through a regular file gives ENOTDIR and is
    // returned as an error.
    if (errno == ENOENT) return EntryKind::Missing;
    return std::unexpected(last_file_error());
  }
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

std::expected<void, FileError> remove_entry(const fs::path& parent, const std::string& name) {
  // Without O_NOFOLLOW, a link at `parent` itself is followed; the rule against entering links
  // starts below it.
  FileHandle parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) {
    if (errno == ENOENT) return {};  // no parent, so nothing in it
    return std::unexpected(last_file_error());
  }
  return remove_at(parent_fd.get(), name.c_str());
}

std::expected<void, FileError> mirror_folder(const fs::path& from, const fs::path& to,
                                             const std::function<bool(std::string_view)>& skip) {
  FileHandle from_fd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from_fd) return std::unexpected(errno == ELOOP ? not_a_folder(from) : last_file_error());
  FileHandle to_fd(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to_fd) return std::unexpected(errno == ELOOP ? not_a_folder(to) : last_file_error());
  return mirror_at(from_fd.get(), to_fd.get(), &skip);
}

std::expected<bool, FileError> swap_into_place(const fs::path& staged, const fs::path& target) {
  const auto flush_parents = [&]() -> std::expected<void, FileError> {
    if (auto synced = sync_folder(target.parent_path()); !synced) return synced;
    // With a common parent, one flush covers both names.
    if (staged.parent_path() != target.parent_path()) return sync_folder(staged.parent_path());
    return {};
  };
  bool replaced = true;
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved now because entry_kind below makes system calls that can change errno.
    const int code = errno;
    // ENOENT may mean that either path is missing, so `target` is looked at itself. If it exists
    // or cannot be examined, the saved error is returned. If both are missing, the move below
    // fails with ENOENT.
    if (code == ENOENT && entry_kind(target).value_or(EntryKind::Other) == EntryKind::Missing) {
      // Nothing to exchange with: a plain move, which must not land on
      // something that appeared meanwhile.
      if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
          (errno != EINVAL || ::rename(staged.c_str(), target.c_str()) != 0)) {
        // Reached when the move failed with an error other than EINVAL, or when the plain rename
        // tried after EINVAL, for file systems without the no-replace flag, failed too.
        return std::unexpected(last_file_error());
      }
      replaced = false;
    } else if (code == EINVAL || code == ENOSYS) {
      // A file system without exchange (some network and overlay mounts):
      // three renames. A crash between the first two leaves no `target` and
      // the previous content at `aside`, never a mix.
      const fs::path aside = staged.string() + ".previous";
      // With `staged` "app.new" and `target` "app", the steps are "app" to "app.new.previous",
      // "app.new" to "app", and "app.new.previous" to "app.new", which ends in the same state as
      // an exchange.
      if (::rename(target.c_str(), aside.c_str()) != 0) {
        if (errno != ENOENT) return std::unexpected(last_file_error());
        replaced = false;
      }
      if (::rename(staged.c_str(), target.c_str()) != 0) {
        // Kept before the rename that puts the previous content back, since that call may
        // overwrite errno.
        const FileError error = last_file_error();
        if (replaced) (void)::rename(aside.c_str(), target.c_str());
        return std::unexpected(error);
      }
      if (replaced && ::rename(aside.c_str(), staged.c_str()) != 0) return std::unexpected(last_file_error());
    } else {
      return std::unexpected(FileError{os_error_text(code), code});
    }
  }
  // By now the new content is in place, so an error from the flush does not mean that `target` is
  // unchanged.
  if (auto synced = flush_parents(); !synced) return std::unexpected(synced.error());
  return replaced;
}

}  // namespace quorvane::platform
