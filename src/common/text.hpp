#pragma once
// Small text helpers shared by the areas.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// How much of a value from outside (an id, a name, a path, a catalog field, a
// command argument, a child's output) a log line or an error text quotes.
inline constexpr size_t kQuotedValueLimit = 200;     // Unicode scalar values
// How much of a whole message (an error's own text, which may itself quote
// such values) a wrapper such as InvalidInput("...") quotes.
inline constexpr size_t kQuotedMessageLimit = 2000;

// `value` made safe to quote in one line: invalid UTF-8 becomes U+FFFD;
// control characters (C0, DEL, C1, the line and paragraph separators and the
// bidirectional controls) are escaped as \n, \r, \t, \0 or \u{..}; past
// the first `limit` scalar values the rest is cut and a marker says how much:
// "abc… (1234 bytes cut)". Adds no quotes and leaves backslashes alone.
std::string safe_quote(std::string_view value, size_t limit = kQuotedValueLimit);

// `text` with invalid UTF-8 replaced by U+FFFD and cut after `limit` scalar
// values with safe_quote's marker; nothing is escaped. For whole texts that
// may carry line feeds of their own, such as an error answered to the page.
std::string bounded_text(std::string_view text, size_t limit);

// Quoted string with backslash escapes, as diagnostic lines print a message:
// "say \"hi\"\n" (other control characters as \u{..}), made safe and cut
// like safe_quote; the cut marker follows the closing quote.
std::string debug_quoted(std::string_view text, size_t limit = kQuotedValueLimit);

// Trims white space at both ends (ASCII white space and the Unicode spaces
// that a page may send are treated alike for ASCII only).
std::string_view trim(std::string_view text);
// A required text argument is refused when blank: empty after trimming.
bool is_blank(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace quorvane
