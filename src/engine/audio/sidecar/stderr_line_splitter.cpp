/*
 * Collects bytes in `pending_` until an LF arrives or the line is full. What is left stays there
 * for the next call, so the size of the reads does not change the lines. The view given to
 * `on_line` is valid only during that call.
 */
#include "engine/audio/sidecar/stderr_line_splitter.hpp"

#include <algorithm>

namespace quorvane::engine {

void StderrLineSplitter::feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    size_t room = max_line_ - pending_.size();
    auto lf = bytes.substr(0, room).find('\n');
    if (lf != std::string_view::npos) {
      pending_.append(bytes.substr(0, lf + 1));
      bytes.remove_prefix(lf + 1);
      on_line(pending_);
      pending_.clear();
      continue;
    }
    size_t take = std::min(room, bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < max_line_) continue;
    // A full line without LF: hand it over, keeping an incomplete trailing
    // character for the next line when one can be found.
    size_t cut = pending_.size();
    auto is_continuation = [&](size_t i) { return (static_cast<unsigned char>(pending_[i]) & 0xC0) == 0x80; };
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && is_continuation(lead - 1)) --lead;
    // With 8192 bytes ending in E2 82, `lead` is 8191 and 3 bytes are needed but 2 present, so
    // `cut` drops to 8190. Requiring `lead` above 1 keeps `cut` at least 1.
    if (lead > 1) {
      auto b = static_cast<unsigned char>(pending_[lead - 1]);
      size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (need > cut - (lead - 1)) cut = lead - 1;
    }
    on_line(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }
}

void StderrLineSplitter::finish(const OnLine& on_line) {
  if (!pending_.empty()) on_line(pending_);
  pending_.clear();
}

}  // namespace quorvane::engine
