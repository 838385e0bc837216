#pragma once
// Unicode-aware helpers for user text (titles, scripts, ids from the page):
// trimming by the White_Space property and counting scalar values. Input is
// UTF-8; an invalid byte counts as one scalar that is not white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Decodes the scalar that starts at `pos` (< text.size()) and sets `length`.
// Anything that is not well-formed UTF-8 (a stray or missing continuation
// byte, an overlong form, a surrogate, past U+10FFFF) is one unit of length 1
// that reads as U+FFFD, so an overlong space is never taken for white space.
char32_t decode_at(std::string_view text, size_t pos, size_t& length);

std::string_view trim_unicode(std::string_view text);
// Empty after trim_unicode.
bool is_blank_unicode(std::string_view text);
// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);
size_t count_scalars(std::string_view text);
// The first `count` scalar values of `text`.
std::string_view first_scalars(std::string_view text, size_t count);

}  // namespace quorvane
