#pragma once
// Files the application creates for writing in folders that others can write
// to as well (the data folder, the user's export folder). They are always new
// files of our own: no open follows a symbolic link and none reuses a file
// that is already there, so a link or a hard link planted where we write can
// never send our bytes into another file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/files/durable_file.hpp"
#include "platform/files/file_handle.hpp"

namespace quorvane::platform {

enum class FileAccess : uint8_t { WriteOnly, ReadWrite };

// Creates `path` as a new, empty file. A regular file already there (what an
// interrupted write of ours left) is removed first; a symbolic link, or
// anything else that is not a regular file, is refused and left as it is.
// The open is exclusive: whatever appears at `path` meanwhile fails it.
std::expected<FileHandle, FileError> create_new_file(const std::filesystem::path& path,
                                                     FileAccess access = FileAccess::WriteOnly);

// A new file with a name of its own beside `target`: "." + the target's name +
// "." + random hex + ".tmp", created exclusively. Nothing that was in the
// folder before is opened or removed.
struct NewFile {
  FileHandle handle;
  std::filesystem::path path;
};
std::expected<NewFile, FileError> create_file_beside(const std::filesystem::path& target);

// Appends `text` to `path` in one write, creating the file when missing. A
// symbolic link at `path` is refused, and so is anything that is not a
// regular file.
std::expected<void, FileError> append_to_file(const std::filesystem::path& path, std::string_view text);

// A log that keeps one older file and never grows without end: `text` is
// appended as by append_to_file, but when that would take the log past
// `max_bytes`, the log first becomes previous_log_path (replacing the one
// before) and a new log starts. Where that rename fails, the log is emptied
// instead. Appends of this process are serialised.
std::expected<void, FileError> append_to_log(const std::filesystem::path& path, std::string_view text,
                                             uint64_t max_bytes);
// `path` + ".1".
std::filesystem::path previous_log_path(const std::filesystem::path& path);

// The refusal of a symbolic link where a file of ours belongs.
FileError link_refused(const std::filesystem::path& path);

}  // namespace quorvane::platform
