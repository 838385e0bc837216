#pragma once
// Diagnostic lines: one line each on the standard error stream, with the
// area's bracketed prefix already in the text ("[quorvane] ...").
// Control code only: never call from a device callback or the transform thread.
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvane::diag {

// Writes `text` and a line feed to standard error in one write.
void line(std::string_view text);

template <typename... Args>
void linef(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// Writes `text` as it is (the caller supplies any line feed). Used for echoing
// a child's error stream unchanged.
void raw(std::string_view text);

// Tests: every line also goes to the observer (called under a lock, in order).
// Pass nullptr to remove it.
using Observer = std::function<void(std::string_view)>;
void set_observer(Observer observer);

}  // namespace quorvane::diag
