#include "platform/files/portable_name.hpp"

#include <array>

namespace quorvane::platform {
namespace {

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (upper_ascii(text[i]) != upper[i]) return false;
  }
  return true;
}

// The part before the first dot, without the blanks Windows ignores there.
bool is_reserved_device(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equal_upper(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!equal_upper(prefix, "COM") && !equal_upper(prefix, "LPT")) return false;
  const std::string_view number = stem.substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  // Windows counts the superscript digits one to three as port numbers too.
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\u00b9", "\u00b2", "\u00b3"};
  for (std::string_view digit : kSuperscripts) {
    if (number == digit) return true;
  }
  return false;
}

}  // namespace

NameProblem folder_name_problem(std::string_view name) {
  if (name.empty()) return NameProblem::Empty;
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return NameProblem::Separator;
  if (name.find_first_not_of('.') == std::string_view::npos) return NameProblem::OnlyDots;
  if (name.back() == '.' || name.back() == ' ') return NameProblem::TrailingDotOrSpace;
  if (is_reserved_device(name)) return NameProblem::ReservedDevice;
  return NameProblem::None;
}

}  // namespace quorvane::platform
