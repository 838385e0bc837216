#pragma once
// Whole folders, handled without ever following a symbolic link below the
// folder an operation starts from: a link met inside is removed or copied as
// a link, never entered.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files/durable_file.hpp"

namespace quorvane::platform {

enum class EntryKind : uint8_t { Missing, File, Folder, Link, Other };

// What is at `path` itself (a link is not followed).
std::expected<EntryKind, FileError> entry_kind(const std::filesystem::path& path);

// Deletes `name` inside `parent`: a link as a link, a folder with everything
// in it, anything else as itself. Nothing there (not even `parent`) is no
// error.
std::expected<void, FileError> remove_entry(const std::filesystem::path& parent, const std::string& name);
inline std::expected<void, FileError> remove_entry(const std::filesystem::path& path) {
  return remove_entry(path.parent_path(), path.filename().string());
}

// Fills the empty folder `to` with what the folder `from` holds: files share
// their content through hard links where the file system allows it (they are
// only ever replaced whole, never written in place) and are copied
// otherwise; links are made again as links; subfolders are mirrored in turn.
// Top-level names for which `skip` answers true are left out; fifos, sockets
// and devices always are. `from` must be a folder itself, not a link to one.
std::expected<void, FileError> mirror_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                                             const std::function<bool(std::string_view)>& skip = {});

// Puts the folder `staged` in the place of `target` in one step, so that a
// reader of `target` sees the whole previous content or the whole new one.
// Afterwards `staged` names what `target` was (answer true), or nothing when
// there was no `target` (answer false). Both must be on one file system. The
// parent folders' entries are flushed to stable storage.
std::expected<bool, FileError> swap_into_place(const std::filesystem::path& staged,
                                               const std::filesystem::path& target);

}  // namespace quorvane::platform
