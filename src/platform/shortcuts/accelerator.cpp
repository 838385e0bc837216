/*
 * Turns shortcut text into a modifier mask plus one key name, and back into a single normal form.
 * parse_accelerator splits at each plus sign, reads the parts before the last as modifiers and
 * hands the last to canonical_key; spelling differences end there, so canonical() only has to join
 * the pieces in a fixed order. For example, "shift+ctrl+m" gives mask 5 and key "M", which
 * canonical() writes as "CmdOrCtrl+Shift+M".
 */
#include "platform/shortcuts/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace quorvane::platform::shortcuts {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Named keys the page can bind, by their canonical spelling.
constexpr std::array<std::string_view, 16> kNamedKeys = {"Space",  "Enter", "Tab",   "Escape", "Backspace", "Delete",
                                                         "Insert", "Home",  "End",   "PageUp", "PageDown",  "Up",
                                                         "Down",   "Left",  "Right", "Plus"};
// The plus sign is left out because it separates the parts; that key is bound by the name "Plus".
constexpr std::string_view kPunctuation = ",./\\;'[]-=`";

std::optional<std::string> canonical_key(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(name);
    if (kPunctuation.find(c) != std::string_view::npos) return std::string(name);
    return std::nullopt;
  }
  auto low = lower(name);
  for (auto key : kNamedKeys)
    if (lower(key) == low) return std::string(key);
  if (low == "return") return "Enter";
  if (low == "esc") return "Escape";
  if (low.size() == 4 && low.starts_with("num") && low[3] >= '0' && low[3] <= '9')
    return "Num" + std::string(1, low[3]);
  // At most two digits reach std::stoi, so it cannot overflow. "f12" becomes "F12", while "f0",
  // "f05" and "f25" are refused.
  if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' && std::all_of(low.begin() + 1, low.end(), ::isdigit)) {
    int n = std::stoi(low.substr(1));
    if (n >= 1 && n <= 24 && low[1] != '0') return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::string Accelerator::canonical() const {
  std::string text;
  if (modifiers & kCtrl) text += "CmdOrCtrl+";
  if (modifiers & kAlt) text += "Alt+";
  if (modifiers & kShift) text += "Shift+";
  if (modifiers & kSuper) text += "Super+";
  return text + key;
}

std::expected<Accelerator, ShortcutError> parse_accelerator(std::string_view text) {
  auto invalid = [&](const std::string& why) {
    return std::unexpected(
        ShortcutError{ShortcutError::Kind::Invalid, "invalid shortcut \"" + std::string(text) + "\": " + why});
  };
  if (text.empty() || text.size() > 79) return invalid("must have 1 to 79 characters");
  // Views into text, so they live only as long as the caller's string. The loop pushes at least
  // one part, possibly empty, so parts.back() is valid below.
  std::vector<std::string_view> parts;
  // "+" itself is a key only as the last part ("CmdOrCtrl++" is not used by
  // the page, so a trailing "+" is simply refused).
  for (std::string_view rest = text;;) {
    auto at = rest.find('+');
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  Accelerator accelerator;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto name = lower(parts[i]);
    uint8_t bit = 0;
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") bit = kCtrl;
    else if (name == "alt" || name == "option") bit = kAlt;
    else if (name == "shift") bit = kShift;
    else if (name == "super" || name == "meta") bit = kSuper;
    else return invalid("unknown modifier \"" + std::string(parts[i]) + "\"");
    // Aliases share a bit, so "Ctrl+Control+A" is refused here too.
    if (accelerator.modifiers & bit) return invalid("modifier given twice");
    accelerator.modifiers |= bit;
  }
  auto key = canonical_key(parts.back());
  if (!key) return invalid(parts.back().empty() ? "no key" : "unknown key \"" + std::string(parts.back()) + "\"");
  accelerator.key = *key;
  return accelerator;
}

}  // namespace quorvane::platform::shortcuts
