#pragma once
// Whole-file reads and crash-safe whole-file replacement: the bytes go to a
// temporary file that is flushed to stable storage, then renamed over the
// target, then the folder entry itself is flushed. After a crash or power cut
// the target holds either its old or its new content, never a mix or nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/files/file_handle.hpp"

namespace quorvane::platform {

struct FileError {
  std::string text;  // "No such file or directory (os error 2)"
  int code = 0;      // errno
  bool not_found() const;
};

// "<system text> (os error N)".
std::string os_error_text(int code);
// The failure `errno` names now.
FileError last_file_error();

// Opens `path` for reading only when it is a regular file (links followed):
// a fifo, socket or device there is refused at once instead of blocking the
// reader or feeding it without end.
std::expected<FileHandle, FileError> open_regular_file(const std::filesystem::path& path);

// The whole content of a regular file (see open_regular_file).
std::expected<std::vector<uint8_t>, FileError> read_whole_file(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, retrying short writes; a write that accepts
// nothing fails with "failed to write whole buffer".
std::expected<void, FileError> write_all_to_file(int fd, std::span<const uint8_t> bytes);

// Renames `from` over `to` (atomic replacement), then flushes the folder of
// `to` so that the new name survives a power cut.
std::expected<void, FileError> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `temp`, flushes it, renames it over `target` and flushes
// the folder. On failure `target` is unchanged and `temp` may remain. `temp`
// is made a new file (see create_new_file): a leftover regular file there is
// replaced, a symbolic link refused.
std::expected<void, FileError> replace_file_durably(const std::filesystem::path& target,
                                                    const std::filesystem::path& temp, std::span<const uint8_t> bytes);

// The same through a temporary file of its own beside `target` (see
// create_file_beside), removed again on failure: for folders the application
// does not own, where no name of a temporary file can be reserved.
std::expected<void, FileError> replace_file_beside(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// Flushes a folder's entries (after a rename or removal in it).
std::expected<void, FileError> sync_folder(const std::filesystem::path& folder);

}  // namespace quorvane::platform
