#pragma once
// Names that a folder can carry on every platform the application ships on
// and that name that folder and nothing else. Windows drops a trailing dot or
// space from a name ("a." and "a " open "a"; "..." opens the folder itself),
// opens a device for CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$ and CONOUT$
// in any letter case, even with an extension ("con.txt"), refuses control
// characters and any of * ? | < > " in names, and may open another folder
// for a name of the 8.3 short form that it generates ("VOICEM~1"). Such
// names are refused on every platform, so that a folder made here can be
// found, and removed, there. Windows also takes names that differ only in
// letter case for one name: see same_name_ignoring_case.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::platform {

enum class NameProblem : uint8_t {
  None,
  Empty,
  Separator,           // a slash, backslash, colon or NUL
  ControlCharacter,    // U+0001-U+001F or U+007F ("a\x1bb")
  ReservedCharacter,   // * ? | < > "
  OnlyDots,            // ".", "..", "..." and so on
  TrailingDotOrSpace,  // "a." or "a "
  ReservedDevice,      // "CON", "nul.txt", "Com1", "CONIN$"
  ShortNameForm,       // "VOICEM~1", "ab~12.txt"
};

NameProblem folder_name_problem(std::string_view name);
inline bool is_portable_folder_name(std::string_view name) { return folder_name_problem(name) == NameProblem::None; }

// `name` (UTF-8) with every character mapped to upper case, ASCII and beyond
// ("é" to "É"); bytes that are not UTF-8 stay as they are. Two names with
// the same key name one entry where letter case does not count.
std::string name_case_key(std::string_view name);
inline bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return a == b || name_case_key(a) == name_case_key(b);
}

}  // namespace quorvane::platform
