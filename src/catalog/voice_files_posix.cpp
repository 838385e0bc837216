#include "catalog/voice_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/durable_file.hpp"
#include "platform/net/sha256.hpp"

namespace quorvane::catalog {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }
// The same form as every other file error text: "<system text> (os error N)".
std::string last_error_text() { return platform::os_error_text(errno); }

// Removes the directory `name` under `parent_fd` and everything in it; a link
// met anywhere is unlinked itself (O_NOFOLLOW on every open).
std::expected<void, std::error_code> remove_tree_at(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
      return {};
    }
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  std::expected<void, std::error_code> result;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      result = remove_tree_at(::dirfd(dir), entry->d_name);
    } else if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT) {
      result = std::unexpected(last_error());
    }
    if (!result) break;
  }
  ::closedir(dir);
  if (!result) return result;
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

}  // namespace

PartialFile::~PartialFile() { close(); }

std::expected<void, std::string> PartialFile::create(const fs::path& path) {
  close();
  // Read-write: the digest is read back from this very file.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return std::unexpected(last_error_text());
  return {};
}

std::expected<void, std::string> PartialFile::write_all(std::span<const char> bytes) {
  auto written = platform::write_all_to_file(fd_, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

std::expected<void, std::string> PartialFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error_text());
  return {};
}

std::expected<std::string, std::string> PartialFile::digest_hex() const {
  auto digest = platform::net::sha256_fd_hex(fd_);
  if (!digest) return std::unexpected(digest.error().message());
  return *digest;
}

void PartialFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> rename_into_place(const fs::path& from, const fs::path& to) {
  auto renamed = platform::rename_durably(from, to);
  if (!renamed) return std::unexpected(std::move(renamed.error().text));
  return {};
}

void append_to_file(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<uint64_t, std::error_code> file_length(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return static_cast<uint64_t>(st.st_size);
}

std::expected<void, std::error_code> remove_entry_nofollow(const fs::path& parent, const std::string& name) {
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return std::unexpected(last_error());
  std::expected<void, std::error_code> result;
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) result = std::unexpected(last_error());
  } else if (S_ISLNK(st.st_mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) result = std::unexpected(last_error());
  } else if (S_ISDIR(st.st_mode)) {
    result = remove_tree_at(parent_fd, name.c_str());
  }
  ::close(parent_fd);
  return result;
}

}  // namespace quorvane::catalog
