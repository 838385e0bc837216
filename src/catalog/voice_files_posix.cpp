/*
 * Keeps one descriptor open from create() to digest_hex(), so the bytes hashed come from the very
 * file that was written, whatever happens to its path meanwhile. create() must succeed before
 * write_all(), sync() or digest_hex(), which hand the descriptor on without testing it. The path
 * tests below hold no state.
 */
#include "catalog/voice_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/durable_file.hpp"
#include "platform/files/new_file.hpp"
#include "platform/net/sha256.hpp"

namespace quorvane::catalog {
namespace fs = std::filesystem;

std::expected<void, std::string> PartialFile::create(const fs::path& path) {
  // Lets go of an earlier file first, so one object can be used for several files in turn.
  close();
  // Read-write: the digest is read back from this very file.
  auto fd = platform::create_new_file(path, platform::FileAccess::ReadWrite);
  if (!fd) return std::unexpected(std::move(fd.error().text));
  fd_ = std::move(*fd);
  return {};
}

std::expected<void, std::string> PartialFile::write_all(std::span<const char> bytes) {
  auto written = platform::write_all_to_file(fd_.get(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

std::expected<void, std::string> PartialFile::sync() {
  // errno is read at once, before another call can overwrite it.
  if (::fsync(fd_.get()) != 0) return std::unexpected(platform::os_error_text(errno));
  return {};
}

std::expected<std::string, std::string> PartialFile::digest_hex() const {
  auto digest = platform::net::sha256_fd_hex(fd_.get());
  if (!digest) return std::unexpected(digest.error().message());
  return *digest;
}

bool path_exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file_followed(const fs::path& path) {
  struct stat st{};
  // st_mode counts only once stat has succeeded; a folder or device gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<uint64_t, std::error_code> file_length(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace quorvane::catalog
