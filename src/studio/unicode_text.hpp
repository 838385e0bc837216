#pragma once
// Unicode-aware text helpers for user text (titles, scripts): trimming by the
// White_Space property and counting scalar values. Input is valid UTF-8 (it
// comes out of a JSON reader).
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::studio {

std::string_view trim_unicode(std::string_view text);
size_t count_scalars(std::string_view text);
// The first `count` scalar values of `text`.
std::string_view first_scalars(std::string_view text, size_t count);

}  // namespace quorvane::studio
