/*
 * Reads regular files whole and replaces files through a temporary one, turning failed system
 * calls into FileError values built from errno. Both replacements take the same path: a new file
 * is filled, flushed and closed, then renamed over the target, and last the target's folder is
 * flushed. The order matters, since a rename ahead of the data flush could leave the target's name
 * on incomplete content after a power cut.
 */
#include "platform/files/durable_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/files/new_file.hpp"

namespace quorvane::platform {

bool FileError::not_found() const { return code == ENOENT; }

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

FileError last_file_error() {
  // Read before anything else, because building the message may change errno. Callers return the
  // result directly, so it is complete before a FileHandle on their stack closes and can overwrite
  // errno.
  const int code = errno;
  return FileError{os_error_text(code), code};
}

std::expected<FileHandle, FileError> open_regular_file(const std::filesystem::path& path) {
  // Non-blocking: opening a fifo would otherwise wait for a writer.
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_file_error());
  // The type is checked on the open descriptor, not on the path, so the answer holds for the very
  // file that will be read even if the path is replaced meanwhile.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_file_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(FileError{os_error_text(EISDIR), EISDIR});
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(FileError{
        fmt::format("refusing to read {}: it is not a regular file", safe_quote(path.string(), kQuotedMessageLimit)),
        EINVAL});
  }
  return fd;
}

std::expected<std::vector<uint8_t>, FileError> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  std::vector<uint8_t> bytes;
  uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_file_error());
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

std::expected<void, FileError> sync_folder(const std::filesystem::path& folder) {
  // The parent path of a bare name such as "notes.txt" is empty, and opening an empty path fails,
  // so the current folder is used.
  FileHandle fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_file_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_file_error());
  return {};
}

std::expected<void, FileError> write_all_to_file(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // With 10 bytes and a write that takes 4, `done` becomes 4 and the next call offers the 6 from
    // offset 4. An empty span skips the loop and succeeds.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_file_error());
    }
    if (n == 0) return std::unexpected(FileError{"failed to write whole buffer", EIO});
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, FileError> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_file_error());
  // A failure here comes after the rename, so `to` already names the new file although an error is
  // returned.
  return sync_folder(to.parent_path());
}

namespace {

// Writes `bytes` to the new file `fd`, flushes it to stable storage and closes it.
std::expected<void, FileError> fill_and_close(FileHandle& fd, std::span<const uint8_t> bytes) {
  if (auto written = write_all_to_file(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(last_file_error());
  if (!fd.close()) return std::unexpected(last_file_error());
  return {};
}

}  // namespace

std::expected<void, FileError> replace_file_durably(const std::filesystem::path& target,
                                                    const std::filesystem::path& temp, std::span<const uint8_t> bytes) {
  auto fd = create_new_file(temp);
  if (!fd) return std::unexpected(fd.error());
  if (auto filled = fill_and_close(*fd, bytes); !filled) return filled;
  return rename_durably(temp, target);
}

std::expected<void, FileError> replace_file_beside(const std::filesystem::path& target,
                                                   std::span<const uint8_t> bytes) {
  auto temp = create_file_beside(target);
  if (!temp) return std::unexpected(temp.error());
  auto done = fill_and_close(temp->handle, bytes);
  if (done) done = rename_durably(temp->path, target);
  if (!done) ::unlink(temp->path.c_str());  // our own file: nobody else knows its name
  return done;
}

}  // namespace quorvane::platform
