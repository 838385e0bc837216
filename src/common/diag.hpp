#pragma once
// Diagnostic lines: one line each on the standard error stream, with the
// area's bracketed prefix already in the text ("[quorvane] ...").
// Control code only: never call from a device callback or the transform thread.
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvane::diag {

// Longest line written, in Unicode scalar values; the rest is cut.
inline constexpr size_t kLineLimit = 16 * 1024;

// Writes `text` and a line feed to standard error in one write. Control
// characters in `text` are escaped (see safe_quote), so it stays one line.
void line(std::string_view text);

template <typename... Args>
void linef(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// Tests: every line also goes to the observer (called under a lock, in order).
// Pass nullptr to remove it.
using Observer = std::function<void(std::string_view)>;
void set_observer(Observer observer);

}  // namespace quorvane::diag
