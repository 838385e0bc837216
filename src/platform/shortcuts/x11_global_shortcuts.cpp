// Global shortcuts as passive key grabs on the root window (XGrabKey) of
// GDK's X connection, seen through a GDK event filter. A grab is made for
// each combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock) so
// the shortcut fires whatever lock is on. While a grabbed key is down the
// keyboard is grabbed by us, so its release reaches us even when the
// modifiers were let go first.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "platform/shortcuts/global_shortcuts.hpp"

namespace quorvane::platform::shortcuts {

namespace {

// Maps a canonical key name to an X keysym, or to NoSymbol if it has none. Letters use the
// lower-case keysyms: "M" gives XK_a + 12, which is XK_m; Shift is carried by the modifier mask
// instead.
KeySym keysym_of(const std::string& key) {
  if (key.size() == 1) {
    char c = key[0];
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
    switch (c) {
      case ',': return XK_comma;
      case '.': return XK_period;
      case '/': return XK_slash;
      case '\\': return XK_backslash;
      case ';': return XK_semicolon;
      case '\'': return XK_apostrophe;
      case '[': return XK_bracketleft;
      case ']': return XK_bracketright;
      case '-': return XK_minus;
      case '=': return XK_equal;
      case '`': return XK_grave;
      default: return NoSymbol;
    }
  }
  if (key.starts_with("Num")) return XK_KP_0 + (key[3] - '0');
  // A lone "F" was handled as a letter above, so a number follows here: "F9" gives XK_F1 + 8.
  if (key[0] == 'F' && key.size() <= 3) return XK_F1 + (std::stoi(key.substr(1)) - 1);
  static const std::map<std::string, KeySym> named = {
      {"Space", XK_space},   {"Enter", XK_Return},        {"Tab", XK_Tab},
      {"Escape", XK_Escape}, {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
      {"Insert", XK_Insert}, {"Home", XK_Home},           {"End", XK_End},
      {"PageUp", XK_Prior},  {"PageDown", XK_Next},       {"Up", XK_Up},
      {"Down", XK_Down},     {"Left", XK_Left},           {"Right", XK_Right},
      {"Plus", XK_plus}};
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

// The modifier bit a lock key sits on (Num Lock and Scroll Lock move between
// Mod1..Mod5 depending on the keyboard map).
unsigned int modifier_of(Display* display, KeySym lock) {
  KeyCode code = XKeysymToKeycode(display, lock);
  // Unused slots in the modifier map hold 0, so searching for a missing key would match an empty
  // slot and return a wrong bit.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned int mask = 0;
  // The map is a flat table of 8 rows, one per modifier bit, with max_keypermod keycodes each. A
  // hit in row 4 gives 1 << 4, which is Mod2Mask; no hit leaves 0, which adds no lock variant.
  for (int mod = 0; mod < 8 && !mask; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

struct Grab {
  std::string accelerator;  // as registered
  KeyCode keycode;
  unsigned int modifiers;   // X modifier mask, locks excluded
};

// Connects to X at the first registration, then keeps two maps: by_canonical_ for what is
// registered and held_ for which of those keys are down. Registration fills the first; key events
// come in through filter, on_key looks them up and deliver calls the handler. The lock variants
// are fixed once by connect, so ungrab releases the same combinations that were grabbed.
class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}

  ~X11GlobalShortcuts() override {
    unregister_all();
    // The filter holds a raw pointer to this object, so it must be removed before the object goes
    // away.
    if (filtering_) gdk_window_remove_filter(nullptr, &X11GlobalShortcuts::filter, this);
  }

  std::expected<void, ShortcutError> register_shortcut(const std::string& text) override {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return std::unexpected(accelerator.error());
    if (auto ready = connect(); !ready) return std::unexpected(ready.error());
    auto canonical = accelerator->canonical();
    if (by_canonical_.contains(canonical) || registered_text(text))
      return std::unexpected(ShortcutError{ShortcutError::Kind::Taken, "shortcut " + text + " is already registered"});

    KeySym sym = keysym_of(accelerator->key);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (keycode == 0)
      return std::unexpected(
          ShortcutError{ShortcutError::Kind::Invalid, "shortcut " + text + ": this keyboard has no such key"});
    unsigned int modifiers = 0;
    if (accelerator->modifiers & kCtrl) modifiers |= ControlMask;
    if (accelerator->modifiers & kAlt) modifiers |= Mod1Mask;
    if (accelerator->modifiers & kShift) modifiers |= ShiftMask;
    if (accelerator->modifiers & kSuper) modifiers |= Mod4Mask;

    GdkDisplay* gdk = gdk_display_get_default();
    // X reports a refused grab later, as an asynchronous error. XSync waits for the server's
    // answers while the trap is still in place; without the trap, GDK's error handler would end
    // the program.
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned int locks : lock_variants())
      XGrabKey(display_, keycode, modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    int failure = gdk_x11_display_error_trap_pop(gdk);
    if (failure != 0) {
      // One refused variant fails the whole registration, so the variants that were granted are
      // released again; releasing one that was not granted has no effect.
      ungrab({text, keycode, modifiers});
      if (failure == BadAccess)
        return std::unexpected(
            ShortcutError{ShortcutError::Kind::Taken, "shortcut " + text + " is held by another application"});
      return std::unexpected(
          ShortcutError{ShortcutError::Kind::Unavailable,
                        "shortcut " + text + " could not be grabbed (X error " + std::to_string(failure) + ")"});
    }
    by_canonical_.emplace(canonical, Grab{text, keycode, modifiers});
    return {};
  }

  // Looks for the text exactly as registered: "Ctrl+M" does not remove a shortcut registered as
  // "CmdOrCtrl+M", although both name the same combination.
  std::expected<void, ShortcutError> unregister(const std::string& text) override {
    for (auto it = by_canonical_.begin(); it != by_canonical_.end(); ++it) {
      if (it->second.accelerator != text) continue;
      ungrab(it->second);
      held_.erase(it->second.keycode);
      by_canonical_.erase(it);
      return {};
    }
    return std::unexpected(
        ShortcutError{ShortcutError::Kind::NotRegistered, "shortcut " + text + " is not registered"});
  }

  void unregister_all() override {
    // Before the first successful connect the map is empty, so no X call is made with a null
    // display_.
    for (const auto& [canonical, grab] : by_canonical_) ungrab(grab);
    by_canonical_.clear();
    held_.clear();
  }

  bool is_registered(const std::string& text) const override { return registered_text(text); }

 private:
  bool registered_text(const std::string& text) const {
    for (const auto& [canonical, grab] : by_canonical_)
      if (grab.accelerator == text) return true;
    return false;
  }

  // display_ is set only after the checks pass, so a failed call can be repeated and a successful
  // one is not run twice.
  std::expected<void, ShortcutError> connect() {
    if (display_) return {};
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk))
      return std::unexpected(
          ShortcutError{ShortcutError::Kind::Unavailable,
                        "global shortcuts need an X11 session; this session has no X11 display (Wayland?)"});
    // Under Wayland an X display is Xwayland: its grabs see keys only while
    // an X window has the focus, so they would fail silently elsewhere.
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
      return std::unexpected(
          ShortcutError{ShortcutError::Kind::Unavailable,
                        "global shortcuts are not available under Wayland: key grabs reach X11 windows only"});
    display_ = GDK_DISPLAY_XDISPLAY(gdk);
    root_ = DefaultRootWindow(display_);
    // Held keys then repeat as presses only, without the release in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    unsigned int num = modifier_of(display_, XK_Num_Lock), scroll = modifier_of(display_, XK_Scroll_Lock);
    // A passive grab matches the modifier state exactly, so each subset of the lock bits needs its
    // own grab. With Caps Lock 2, Num Lock 16 and no Scroll Lock, the eight rounds leave 0, 16, 2
    // and 18; duplicates are dropped.
    for (unsigned int caps_on : {0u, static_cast<unsigned int>(LockMask)})
      for (unsigned int num_on : {0u, num})
        for (unsigned int scroll_on : {0u, scroll}) {
          unsigned int mask = caps_on | num_on | scroll_on;
          if (std::ranges::find(locks_, mask) == locks_.end()) locks_.push_back(mask);
        }
    lock_mask_ = LockMask | num | scroll;
    // The root window's key events reach GDK only through a filter.
    gdk_window_add_filter(nullptr, &X11GlobalShortcuts::filter, this);
    filtering_ = true;
    return {};
  }

  const std::vector<unsigned int>& lock_variants() const { return locks_; }

  void ungrab(const Grab& grab) {
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned int locks : lock_variants()) XUngrabKey(display_, grab.keycode, grab.modifiers | locks, root_);
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  const Grab* match(KeyCode keycode, unsigned int state) const {
    // The state also carries lock and mouse-button bits, which must not count. Ctrl+Shift with Num
    // Lock on Mod2 arrives as 21 and is reduced to 5, equal to ControlMask | ShiftMask.
    unsigned int modifiers = state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask) & ~lock_mask_;
    for (const auto& [canonical, grab] : by_canonical_)
      if (grab.keycode == keycode && grab.modifiers == modifiers) return &grab;
    return nullptr;
  }

  // A release directly followed by a press of the same key at the same time
  // is auto-repeat on a server without detectable auto-repeat.
  bool is_repeat_release(const XKeyEvent& release) {
    // XPeekEvent blocks on an empty queue, so the queue is checked first. The peeked press stays
    // queued and is later swallowed by on_key, because the key is still in held_.
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // The filter is installed without a window and so sees the events of other windows too;
    // grabbed keys are reported on the root window, since owner_events is False.
    if (event->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
    return self->on_key(event->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }

  bool on_key(const XKeyEvent& key) {
    auto code = static_cast<KeyCode>(key.keycode);
    if (key.type == KeyPress) {
      if (held_.contains(code)) return true;  // auto-repeat
      const Grab* grab = match(code, key.state);
      if (!grab) return false;
      held_.emplace(code, grab->accelerator);
      deliver(grab->accelerator, KeyState::Pressed);
      return true;
    }
    // Found by keycode alone: with Ctrl let go before M, match would no longer recognise the
    // shortcut, but held_ still names it.
    auto it = held_.find(code);
    if (it == held_.end()) return false;
    if (is_repeat_release(key)) return true;
    std::string accelerator = std::move(it->second);
    held_.erase(it);
    deliver(accelerator, KeyState::Released);
    return true;
  }

  void deliver(const std::string& accelerator, KeyState state) {
    if (handler_) handler_(accelerator, state);
  }

  ShortcutHandler handler_;
  Display* display_ = nullptr;
  Window root_ = 0;
  bool filtering_ = false;
  std::vector<unsigned int> locks_;
  unsigned int lock_mask_ = 0;
  std::map<std::string, Grab> by_canonical_;
  std::map<KeyCode, std::string> held_;  // keys down now, with the shortcut they pressed
};

}  // namespace

// Succeeds without an X11 display as well; the lack of one shows up when a shortcut is registered.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(ShortcutHandler handler) {
  return std::make_unique<X11GlobalShortcuts>(std::move(handler));
}

}  // namespace quorvane::platform::shortcuts
