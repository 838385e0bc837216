#include "platform/files/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "common/text.hpp"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

// Paths may carry names from outside (a voice id, the user's file name).
std::string quoted(const fs::path& path) { return safe_quote(path.string(), kQuotedMessageLimit); }

FileError os_failure(int code) { return FileError{os_error_text(code), code}; }

// What is at `path` when an exclusive create failed with EEXIST, or any other
// error, as the clearest text.
FileError create_failure(const fs::path& path, int code) {
  struct stat st{};
  if ((code == EEXIST || code == ELOOP) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return link_refused(path);
  }
  return os_failure(code);
}

// Room for the random part and ".tmp" within the 255-byte name limit.
constexpr size_t kMaxBaseBytes = 200;

std::string random_hex() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}", random());
}

}  // namespace

FileError link_refused(const fs::path& path) {
  return FileError{fmt::format("refusing to write through the symbolic link {}", quoted(path)), ELOOP};
}

std::expected<FileHandle, FileError> create_new_file(const fs::path& path, FileAccess access) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(link_refused(path));
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(
          FileError{fmt::format("refusing to replace {}: it is not a regular file", quoted(path)), EEXIST});
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_failure(errno));
  } else if (errno != ENOENT) {
    return std::unexpected(os_failure(errno));
  }
  const int mode = access == FileAccess::ReadWrite ? O_RDWR : O_WRONLY;
  FileHandle fd(::open(path.c_str(), mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(create_failure(path, errno));
  return fd;
}

std::expected<NewFile, FileError> create_file_beside(const fs::path& target) {
  std::string base = target.filename().string();
  if (base.size() > kMaxBaseBytes) base.resize(kMaxBaseBytes);
  for (int attempt = 0;; ++attempt) {
    fs::path temp = target.parent_path() / fmt::format(".{}.{}.tmp", base, random_hex());
    FileHandle fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) return NewFile{std::move(fd), std::move(temp)};
    // A name taken by chance: draw another. Anything else is the answer.
    if (errno != EEXIST || attempt == 16) return std::unexpected(os_failure(errno));
  }
}

namespace {

// Opens `path` for appending, creating it when missing; `size` gets its length.
std::expected<FileHandle, FileError> open_for_append(const fs::path& path, off_t& size) {
  // Non-blocking open: a fifo without a reader fails instead of waiting.
  FileHandle fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(create_failure(path, errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_failure(errno));
  // A fifo or device would block or take the line elsewhere.
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        FileError{fmt::format("refusing to append to {}: it is not a regular file", quoted(path)), EINVAL});
  }
  size = st.st_size;
  return fd;
}

std::expected<void, FileError> write_and_close(FileHandle& fd, std::string_view text) {
  auto written = write_all_to_file(fd.get(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (!written) return std::unexpected(written.error());
  if (!fd.close()) return std::unexpected(os_failure(errno));
  return {};
}

}  // namespace

std::expected<void, FileError> append_to_file(const fs::path& path, std::string_view text) {
  off_t size = 0;
  auto fd = open_for_append(path, size);
  if (!fd) return std::unexpected(fd.error());
  return write_and_close(*fd, text);
}

fs::path previous_log_path(const fs::path& path) {
  fs::path previous = path;
  previous += ".1";
  return previous;
}

std::expected<void, FileError> append_to_log(const fs::path& path, std::string_view text, uint64_t max_bytes) {
  // One rotation at a time in this process: two at once would move the new,
  // nearly empty log over the old one.
  static std::mutex rotation;
  std::lock_guard lock(rotation);
  off_t size = 0;
  auto fd = open_for_append(path, size);
  if (!fd) return std::unexpected(fd.error());
  if (size > 0 && static_cast<uint64_t>(size) + text.size() > max_bytes) {
    if (::rename(path.c_str(), previous_log_path(path).c_str()) == 0) {
      fd = open_for_append(path, size);
      if (!fd) return std::unexpected(fd.error());
    } else if (::ftruncate(fd->get(), 0) != 0) {
      // Nowhere to keep the older lines: they go, the cap holds.
      return std::unexpected(os_failure(errno));
    }
  }
  return write_and_close(*fd, text);
}

}  // namespace quorvane::platform
