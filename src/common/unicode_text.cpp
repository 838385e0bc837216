/*
 * Decodes UTF-8 one scalar at a time; trimming, validation and cutting are built on decode_at. Its
 * value and length belong together: U+FFFD with length 1 is an invalid byte, with length 3 a real
 * U+FFFD in the text.
 */
#include "common/unicode_text.hpp"

#include <cstdint>

namespace quorvane {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

char32_t decode_at(std::string_view text, size_t pos, size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  length = 1;
  if (b0 < 0x80) return b0;
  const size_t need = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (need == 0 || pos + need > text.size()) return 0xFFFD;
  // The shift drops the length bits of the lead byte. E2 82 AC starts with 2, becomes 0x82 and
  // ends as 0x20AC.
  char32_t c = b0 & (0x7F >> need);
  for (size_t i = 1; i < need; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return 0xFFFD;
    c = (c << 6) | (byte & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[need] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  // Length is raised only after every check, so the early returns leave it at 1.
  length = need;
  return c;
}

namespace {

// Start of the scalar that ends right before `end`.
size_t start_before(std::string_view text, size_t end) {
  // Needs end > 0. Steps back over at most three continuation bytes, as a scalar has four bytes at
  // most; the caller checks that the scalar found really reaches end.
  size_t pos = end - 1;
  while (pos > 0 && end - pos < 4 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 1;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = start_before(text, end);
    size_t length = 1;
    // The length test keeps a stray byte after a space: for 20 80 the start found is the space,
    // but it ends at 1, not 2, so nothing is trimmed.
    if (!is_white_space(decode_at(text, start, length)) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank_unicode(std::string_view text) { return trim_unicode(text).empty(); }

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t length = 1;
    if (decode_at(text, pos, length) == 0xFFFD && length == 1) return false;
    pos += length;
  }
  return true;
}

size_t count_scalars(std::string_view text) {
  size_t count = 0;
  for (unsigned char byte : text) count += is_continuation(byte) ? 0 : 1;
  return count;
}

std::string_view first_scalars(std::string_view text, size_t count) {
  size_t pos = 0;
  while (pos < text.size() && count > 0) {
    size_t length = 1;
    decode_at(text, pos, length);
    pos += length;
    --count;
  }
  return text.substr(0, pos);
}

}  // namespace quorvane
