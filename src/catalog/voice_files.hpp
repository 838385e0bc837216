#pragma once
// The file steps of a voice download that depend on the operating system: a
// partial file written, synced and read back before it is renamed into
// place, and path tests. The POSIX implementation is voice_files_posix.cpp;
// folders and new files come from platform/files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "platform/files/file_handle.hpp"

namespace quorvane::catalog {

// A file being downloaded; closed when dropped.
class PartialFile {
 public:
  // Creates `path` as a new file (never through a link; a partial file an
  // earlier attempt left there is replaced). Errors carry the system's message.
  std::expected<void, std::string> create(const std::filesystem::path& path);
  bool is_open() const { return static_cast<bool>(fd_); }
  // All of `bytes`, or "failed to write whole buffer" when the system accepts none.
  std::expected<void, std::string> write_all(std::span<const char> bytes);
  // Data on the disk before the file may be renamed into place.
  std::expected<void, std::string> sync();
  // SHA-256 of what the file holds now, read back from the disk cache.
  std::expected<std::string, std::string> digest_hex() const;
  void close() { fd_.reset(); }

 private:
  platform::FileHandle fd_;
};

// Tests that follow links; any failure reads as false.
bool path_exists(const std::filesystem::path& path);
bool is_regular_file_followed(const std::filesystem::path& path);
// Length of an existing file (links followed).
std::expected<uint64_t, std::error_code> file_length(const std::filesystem::path& path);

}  // namespace quorvane::catalog
