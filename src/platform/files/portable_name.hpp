#pragma once
// Names that a folder can carry on every platform the application ships on
// and that name that folder and nothing else. Windows drops a trailing dot or
// space from a name ("a." and "a " open "a"; "..." opens the folder itself)
// and opens a device for CON, PRN, AUX, NUL, COM0-9 and LPT0-9 in any letter
// case, even with an extension ("con.txt"). Such names are refused on every
// platform, so that a folder made here can be found, and removed, there.
#include <cstdint>
#include <string_view>

namespace quorvane::platform {

enum class NameProblem : uint8_t {
  None,
  Empty,
  Separator,           // a slash, backslash, colon or NUL
  OnlyDots,            // ".", "..", "..." and so on
  TrailingDotOrSpace,  // "a." or "a "
  ReservedDevice,      // "CON", "nul.txt", "Com1"
};

NameProblem folder_name_problem(std::string_view name);
inline bool is_portable_folder_name(std::string_view name) { return folder_name_problem(name) == NameProblem::None; }

}  // namespace quorvane::platform
