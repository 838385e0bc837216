/*
 * Turns arbitrary UTF-8 into text that fits a log line or an error message. safe_quote and
 * debug_quoted both run append_escaped, which decodes one scalar at a time and reports how many
 * bytes it took; the bytes left over go to append_cut_marker. bounded_text cuts first and repairs
 * afterwards, so its marker counts bytes of the input too. Limits count scalars of the input, so
 * escapes can make the result longer than the limit.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "common/unicode_text.hpp"

namespace quorvane {

namespace {

// Characters that would break a line, hide text or reorder it on screen.
bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Appends at most `limit` scalar values of `text`, escaped; returns how many
// bytes of `text` it took.
size_t append_escaped(std::string& out, std::string_view text, size_t limit, bool quote_marks) {
  size_t pos = 0;
  for (size_t kept = 0; pos < text.size() && kept < limit; ++kept) {
    size_t length = 1;
    const char32_t c = decode_at(text, pos, length);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '"':
      case '\\':
        // Without quote_marks a backslash followed by the letter n in the input looks the same as
        // an escaped line feed, so safe_quote's output cannot be turned back.
        if (quote_marks) out.push_back('\\');
        out.push_back(static_cast<char>(c));
        break;
      default:
        if (is_control(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else if (c == 0xFFFD) {
          // Copying the source here would pass a broken byte on, since decode_at reads it as
          // U+FFFD with length 1.
          out += "\xEF\xBF\xBD";  // also for an invalid byte
        } else {
          out.append(text.substr(pos, length));
        }
    }
    pos += length;
  }
  return pos;
}

void append_cut_marker(std::string& out, size_t cut_bytes) {
  if (cut_bytes != 0) fmt::format_to(std::back_inserter(out), "\u2026 ({} bytes cut)", cut_bytes);
}

}  // namespace

std::string safe_quote(std::string_view value, size_t limit) {
  std::string out;
  out.reserve(std::min(value.size(), limit) + 16);
  const size_t taken = append_escaped(out, value, limit, false);
  // With limit 4, "abcdef" takes 4 bytes and the marker reports 2 bytes cut.
  append_cut_marker(out, value.size() - taken);
  return out;
}

std::string bounded_text(std::string_view text, size_t limit) {
  const std::string_view head = first_scalars(text, limit);
  // first_scalars counts an invalid byte as one scalar and the repair writes one U+FFFD for it, so
  // the result stays within the limit.
  std::string out = sanitize_utf8(head);
  append_cut_marker(out, text.size() - head.size());
  return out;
}

std::string debug_quoted(std::string_view text, size_t limit) {
  std::string out = "\"";
  const size_t taken = append_escaped(out, text, limit, true);
  out += "\"";
  append_cut_marker(out, text.size() - taken);
  return out;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

// The result points into the caller's buffer and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences are 0x80 or above, so they pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  while (i < n) {
    unsigned char c = s[i];
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // A len of 0 means the byte cannot start a sequence; the second test stops a truncated
    // sequence before its missing bytes are read.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      // Rejects overlong forms, surrogates and values past the Unicode range: C0 AF gives 0x2F,
      // which is below 0x80.
      if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character after a broken start is kept: E2 82 41
      // gives two U+FFFD and then A.
      ++i;
    }
  }
  return out;
}

}  // namespace quorvane
