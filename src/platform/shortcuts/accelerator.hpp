#pragma once
// Accelerator texts as the page writes them: modifiers ("CmdOrCtrl", "Alt",
// "Shift", also "Ctrl", "Control", "CommandOrControl", "Super") and one key
// name joined by "+", e.g. "CmdOrCtrl+Shift+M", "F9", "Num5", "Alt+/".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::platform::shortcuts {

struct ShortcutError {
  enum class Kind { Invalid, Taken, Unavailable, NotRegistered };
  Kind kind;
  std::string text;  // display text
};

enum Modifier : uint8_t { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

struct Accelerator {
  uint8_t modifiers = 0;
  std::string key;  // canonical key name: "M", "F9", "Num5", "PageUp", "/"
  // "CmdOrCtrl+Alt+Shift+Super+<key>" with only the modifiers held; two texts
  // that name the same combination have the same canonical form.
  std::string canonical() const;
  bool operator==(const Accelerator&) const = default;
};

std::expected<Accelerator, ShortcutError> parse_accelerator(std::string_view text);

}  // namespace quorvane::platform::shortcuts
