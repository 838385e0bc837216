#pragma once
// The file steps of the voice library that depend on the operating system:
// a partial file written, synced and read back before it is renamed into
// place, appends of whole lines, path tests, and deletion that never follows
// a link. The POSIX implementation is voice_files_posix.cpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane::catalog {

// A file being downloaded; closed when dropped.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates or truncates `path`. Errors carry the system's message.
  std::expected<void, std::string> create(const std::filesystem::path& path);
  bool is_open() const { return fd_ >= 0; }
  // All of `bytes`, or "failed to write whole buffer" when the system accepts none.
  std::expected<void, std::string> write_all(std::span<const char> bytes);
  // Data on the disk before the file may be renamed into place.
  std::expected<void, std::string> sync();
  // SHA-256 of what the file holds now, read back from the disk cache.
  std::expected<std::string, std::string> digest_hex() const;
  void close();

 private:
  int fd_ = -1;
};

// Renames `from` over `to` (atomic replacement) and syncs the folder entry.
std::expected<void, std::string> rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Appends `text` in one write, creating the file; failures are dropped.
void append_to_file(const std::filesystem::path& file, std::string_view text);

// Tests that follow links; any failure reads as false.
bool path_exists(const std::filesystem::path& path);
bool is_regular_file_followed(const std::filesystem::path& path);
// Length of an existing file (links followed).
std::expected<uint64_t, std::error_code> file_length(const std::filesystem::path& path);

// Deletes `name` inside `parent` without following any link: a link is
// removed as a link, a directory with everything in it; nothing there is no
// error.
std::expected<void, std::error_code> remove_entry_nofollow(const std::filesystem::path& parent,
                                                           const std::string& name);

}  // namespace quorvane::catalog
