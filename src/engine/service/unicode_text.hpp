#pragma once
// Text rules of the engine service: blank means empty after trimming Unicode
// white space at both ends; environment values are trimmed the same way.
#include <string_view>

namespace quorvane::engine {

// Trims Unicode white space (White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
bool is_blank_unicode(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace quorvane::engine
