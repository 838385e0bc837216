#pragma once
// Small text helpers shared by the areas.
#include <string>
#include <string_view>

namespace quorvane {

// Quoted string with backslash escapes, as diagnostic lines print a message:
// "say \"hi\"\n" (control characters as \u{..}).
std::string debug_quoted(std::string_view text);

// Trims white space at both ends (ASCII white space and the Unicode spaces
// that a page may send are treated alike for ASCII only).
std::string_view trim(std::string_view text);
// A required text argument is refused when blank: empty after trimming.
bool is_blank(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace quorvane
