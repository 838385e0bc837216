#include "platform/files/portable_name.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>

#include "common/unicode_text.hpp"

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The part before the first dot, without the blanks Windows ignores there.
bool is_reserved_device(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equal_upper(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!equal_upper(prefix, "COM") && !equal_upper(prefix, "LPT")) return false;
  const std::string_view number = stem.substr(3);
  if (number.size() == 1 && is_digit(number[0])) return true;
  // Windows counts the superscript digits one to three as port numbers too.
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\u00b9", "\u00b2", "\u00b3"};
  for (std::string_view digit : kSuperscripts) {
    if (number == digit) return true;
  }
  return false;
}

// The form of the short names Windows generates for long ones: a stem of at
// most 8 characters ending in "~" and digits, then at most one dot and an
// extension of at most 3. Another folder's short name may be exactly that.
bool has_short_name_form(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 3 || extension.find('.') != std::string_view::npos) return false;
  }
  if (stem.size() > 8) return false;
  size_t digits = 0;
  while (digits < stem.size() && is_digit(stem[stem.size() - 1 - digits])) ++digits;
  return digits > 0 && digits < stem.size() && stem[stem.size() - 1 - digits] == '~';
}

bool has_control_character(std::string_view name) {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// Upper-case mapping of every character, not only ASCII: the C.UTF-8 locale
// of the C library carries it whatever locale the process runs in.
char32_t upper_scalar(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80 || utf8 == static_cast<locale_t>(nullptr)) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  }
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

NameProblem folder_name_problem(std::string_view name) {
  if (name.empty()) return NameProblem::Empty;
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return NameProblem::Separator;
  if (has_control_character(name)) return NameProblem::ControlCharacter;
  if (name.find_first_of("*?|<>\"") != std::string_view::npos) return NameProblem::ReservedCharacter;
  if (name.find_first_not_of('.') == std::string_view::npos) return NameProblem::OnlyDots;
  if (name.back() == '.' || name.back() == ' ') return NameProblem::TrailingDotOrSpace;
  if (is_reserved_device(name)) return NameProblem::ReservedDevice;
  if (has_short_name_form(name)) return NameProblem::ShortNameForm;
  return NameProblem::None;
}

std::string name_case_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t length = 1;
    const char32_t c = decode_at(name, i, length);
    if (c == U'\uFFFD' && length == 1) {
      key.push_back(name[i]);  // not UTF-8: kept as it is
    } else {
      append_utf8(key, upper_scalar(c));
    }
    i += length;
  }
  return key;
}

}  // namespace quorvane::platform
