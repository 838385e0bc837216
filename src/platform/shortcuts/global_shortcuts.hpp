#pragma once
// System-wide key combinations that fire whichever application has the focus,
// with the key's press and release (push-to-talk needs the release).
// Event-loop (GTK main) thread only: calls and callbacks happen there.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/shortcuts/accelerator.hpp"

namespace quorvane::platform::shortcuts {

enum class KeyState { Pressed, Released };

// `accelerator` is the text as it was registered.
using ShortcutHandler = std::function<void(const std::string& accelerator, KeyState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with Invalid (bad text), Taken (another client holds the
  // combination, or another registered text names the same one) or
  // Unavailable (no X11 display, e.g. under Wayland). Registering the same
  // text twice is Taken as well.
  virtual std::expected<void, ShortcutError> register_shortcut(const std::string& accelerator) = 0;
  // NotRegistered when the text was not registered.
  virtual std::expected<void, ShortcutError> unregister(const std::string& accelerator) = 0;
  virtual void unregister_all() = 0;
  virtual bool is_registered(const std::string& accelerator) const = 0;
};

// Key grabs on the X11 root window of GDK's default display. A key held down
// gives one Pressed and, when let go, one Released; auto-repeat gives nothing
// more. Registration fails with Unavailable when GDK's display is not X11 or
// the session is Wayland (WAYLAND_DISPLAY set: the X display is Xwayland).
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(ShortcutHandler handler);

}  // namespace quorvane::platform::shortcuts
