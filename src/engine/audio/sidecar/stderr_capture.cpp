/*
 * Gathers lines in one locked string and drops the oldest text when it grows too long.
 */
#include "engine/audio/sidecar/stderr_capture.hpp"

namespace quorvane::engine {

std::string_view utf8_tail(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = text.size() - max_bytes;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return text.substr(cut);
}

void StderrCapture::append_line(std::string_view line) {
  auto guard = text_.lock();
  if (!guard) return;
  std::string& text = **guard;
  text.append(line);
  text.push_back('\n');
  // The final LF is not counted: the cut comes at 8193 stored bytes and leaves at most 4096, LF
  // included.
  if (text.size() - 1 >= kCutAt) text = std::string(utf8_tail(text, kKeep));
}

std::string StderrCapture::text() {
  auto guard = text_.lock();
  if (!guard) return {};
  return **guard;
}

}  // namespace quorvane::engine
