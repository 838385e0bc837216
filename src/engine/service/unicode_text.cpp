/*
 * Trims, tests and validates UTF-8 text on top of one strict decoder, decode_at. Trimming walks
 * forward from the front, then backward from the end, and stops at the first code point that is
 * not white space or does not decode. Malformed bytes are therefore kept, never trimmed away. The
 * blank test is a trim that leaves nothing.
 */
#include "engine/service/unicode_text.hpp"

#include <cstdint>

namespace quorvane::engine {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `at`; length 0 for an invalid sequence.
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};

// Needs at < text.size(), since the lead byte is read unchecked.
Decoded decode_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: C2 A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0, the
    // no-break space.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past Unicode's end. C0 80 decodes to 0, below
  // the two-byte minimum of 0x80, so it is invalid.
  if (code < kMin[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Start of the code point that ends just before `end` (valid UTF-8 assumed
// for continuation bytes; an invalid tail stops trimming).
size_t previous_start(std::string_view text, size_t end) {
  size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (d.length == 0 || !is_white_space(d.code)) break;
    begin += d.length;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t start = previous_start(text, end);
    if (start < begin) break;
    const Decoded d = decode_at(text, start);
    // The code point must end exactly at `end`. For the bytes 20 80 the step back lands on the
    // space, whose length 1 does not reach the end at 2, so nothing is trimmed.
    if (d.length == 0 || start + d.length != end || !is_white_space(d.code)) break;
    end = start;
  }
  // The result views the caller's bytes and is valid only as long as they are.
  return text.substr(begin, end - begin);
}

bool is_blank_unicode(std::string_view text) { return trim_unicode(text).empty(); }

bool is_valid_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Decoded d = decode_at(text, at);
    if (d.length == 0) return false;
    at += d.length;
  }
  return true;
}

}  // namespace quorvane::engine
