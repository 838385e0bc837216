/*
 * Registers global shortcuts on a real X server and has xdotool send the keys, so presses travel
 * through the server as a user's would. The suite opens one display for all tests; each test then
 * gets its own shortcuts object, whose callback appends to a shared event list. The press helper
 * turns the GLib main loop until xdotool has ended and the expected number of events is there.
 * Since the server is shared, a test has to leave lock keys and environment as it found them.
 */
#include "platform/shortcuts/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "own_x_server.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::platform::shortcuts {
namespace {

using Clock = std::chrono::steady_clock;

// The defaulted comparison lets a test compare the whole event list, order included, in one check.
struct Event {
  std::string accelerator;
  KeyState state;
  bool operator==(const Event&) const = default;
};

// Used by GoogleTest to print events readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.accelerator << (e.state == KeyState::Pressed ? " pressed" : " released");
}

// One X server for the suite: $DISPLAY, else an Xvfb of our own.
std::optional<ChildProcess> xvfb;
// Empty means that the display can be used; otherwise each test is skipped with this text.
std::string skip_reason;

// Returns an empty string on success, else the reason to skip. DISPLAY is set here because GDK
// reads it when it is initialised afterwards.
std::string start_xvfb() {
  auto server = quorvane::testing::start_own_x_server("/usr/bin/Xvfb", "1024x768x24");
  if (!server) return "no display: " + server.error();
  ::setenv("DISPLAY", server->display.c_str(), 1);
  // Held at namespace scope so that the process handle outlives this function and serves the whole
  // suite.
  xvfb = std::move(server->process);
  return {};
}

class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) skip_reason = start_xvfb();
    if (skip_reason.empty()) {
      // Has to come before gdk_init_check, which picks the backend.
      gdk_set_allowed_backends("x11");
      if (!gdk_init_check(nullptr, nullptr)) skip_reason = "no display: GDK cannot open the X display";
    }
  }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so shortcuts stays null when there is no display.
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    shortcuts = make_x11_global_shortcuts(
        [this](const std::string& accelerator, KeyState state) { events.push_back({accelerator, state}); });
  }
  // Members are destroyed in reverse order, events before shortcuts. Dropping shortcuts here keeps
  // the callback from reaching a list that is already gone.
  void TearDown() override { shortcuts.reset(); }

  // Runs xdotool with these arguments without blocking the event loop, and
  // turns the loop until it has ended and `done` holds (deadlock guard only).
  void press(std::vector<std::string> args, const std::function<bool()>& done) {
    // The pointers refer to the strings in args, which is this function's own copy; the list must
    // end with a null pointer.
    std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD is required for the child watch below, which reaps the process
    // itself.
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &pid, &error))
        << (error ? error->message : "");
    bool ended = false;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer flag) {
          *static_cast<bool*>(flag) = true;
          g_spawn_close_pid(child);
        },
        &ended);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    // The iteration does not block, so the deadline is still checked when nothing arrives; an idle
    // turn sleeps 2 ms instead of spinning.
    while ((!ended || !done()) && Clock::now() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    ASSERT_TRUE(ended && done()) << "xdotool " << args.front() << " gave " << ::testing::PrintToString(events);
  }

  // Counts all events since the list was last cleared, not only those of the current press. More
  // than n also satisfies it, so tests compare the list itself afterwards.
  std::function<bool()> count_is(size_t n) {
    return [this, n] { return events.size() >= n; };
  }

  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::vector<Event> events;
};

TEST_F(X11GlobalShortcutsTest, CombinationsAndFunctionKeysFirePressedAndReleased) {
  ASSERT_TRUE(shortcuts->register_shortcut("CmdOrCtrl+Shift+M"));
  ASSERT_TRUE(shortcuts->register_shortcut("F9"));
  EXPECT_TRUE(shortcuts->is_registered("F9"));
  EXPECT_FALSE(shortcuts->is_registered("F10"));

  press({"key", "ctrl+shift+m"}, count_is(2));
  // Four, because the two events of the first combination are still in the list.
  press({"key", "F9"}, count_is(4));
  EXPECT_EQ(events, (std::vector<Event>{{"CmdOrCtrl+Shift+M", KeyState::Pressed},
                                        {"CmdOrCtrl+Shift+M", KeyState::Released},
                                        {"F9", KeyState::Pressed},
                                        {"F9", KeyState::Released}}));

  // Other modifiers than the registered ones do not fire.
  events.clear();
  // F9 is sent after ctrl+m, so once its two events are in, a wrong event for ctrl+m would be in
  // the list as well.
  press({"key", "ctrl+m", "F9"}, count_is(2));
  EXPECT_EQ(events, (std::vector<Event>{{"F9", KeyState::Pressed}, {"F9", KeyState::Released}}));

  // With Num Lock or Caps Lock on, the shortcuts still fire.
  events.clear();
  // Both locks are toggled on first and off again at the end, so that later tests on the same
  // server start without them. Two shortcuts give four events, with the presses at 0 and 2.
  press({"key", "Num_Lock", "Caps_Lock", "F9", "ctrl+shift+m", "Num_Lock", "Caps_Lock"}, count_is(4));
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (Event{"F9", KeyState::Pressed}));
  EXPECT_EQ(events[2], (Event{"CmdOrCtrl+Shift+M", KeyState::Pressed}));
}

TEST_F(X11GlobalShortcutsTest, HoldingAKeyGivesOnePressThenOneRelease) {
  ASSERT_TRUE(shortcuts->register_shortcut("F9"));
  // Held long enough for the server's auto-repeat (500 ms delay) to start.
  press({"keydown", "F9", "sleep", "1.2", "keyup", "F9"}, count_is(2));
  EXPECT_EQ(events, (std::vector<Event>{{"F9", KeyState::Pressed}, {"F9", KeyState::Released}}));

  // Modifier let go before the key: the release still arrives.
  ASSERT_TRUE(shortcuts->register_shortcut("CmdOrCtrl+Shift+M"));
  events.clear();
  press({"keydown", "ctrl+shift+m", "keyup", "ctrl", "keyup", "shift", "sleep", "0.2", "keyup", "m"}, count_is(2));
  EXPECT_EQ(events,
            (std::vector<Event>{{"CmdOrCtrl+Shift+M", KeyState::Pressed}, {"CmdOrCtrl+Shift+M", KeyState::Released}}));
}

TEST_F(X11GlobalShortcutsTest, ACombinationAnotherClientHoldsFailsWhileOthersWork) {
  // A second connection counts as another client to the server, and key grabs conflict between
  // clients.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode f7 = XKeysymToKeycode(other, XK_F7);
  XGrabKey(other, f7, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Waits until the server has handled the grab; otherwise the registration below could get there
  // first.
  XSync(other, False);

  auto taken = shortcuts->register_shortcut("Alt+F7");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ShortcutError::Kind::Taken);
  EXPECT_NE(taken.error().text.find("held by another application"), std::string::npos) << taken.error().text;
  EXPECT_FALSE(shortcuts->is_registered("Alt+F7"));

  ASSERT_TRUE(shortcuts->register_shortcut("F9"));
  press({"key", "F9"}, count_is(2));
  EXPECT_EQ(events.front(), (Event{"F9", KeyState::Pressed}));

  // Once the other client lets go, the combination can be had.
  XUngrabKey(other, f7, Mod1Mask, DefaultRootWindow(other));
  // Closing the connection also syncs it, so the ungrab has taken effect before the next
  // registration.
  XCloseDisplay(other);
  EXPECT_TRUE(shortcuts->register_shortcut("Alt+F7"));
}

TEST_F(X11GlobalShortcutsTest, UnregisterStopsDeliveryAndDuplicatesAreRefused) {
  ASSERT_TRUE(shortcuts->register_shortcut("F9"));
  ASSERT_TRUE(shortcuts->register_shortcut("CmdOrCtrl+Shift+M"));
  EXPECT_EQ(shortcuts->register_shortcut("F9").error().kind, ShortcutError::Kind::Taken);
  // A different spelling of a combination that is already registered is still a duplicate, because
  // it has the same canonical form.
  EXPECT_EQ(shortcuts->register_shortcut("ctrl+shift+m").error().kind, ShortcutError::Kind::Taken);
  EXPECT_EQ(shortcuts->register_shortcut("Ctrl+Bogus").error().kind, ShortcutError::Kind::Invalid);

  ASSERT_TRUE(shortcuts->unregister("F9"));
  EXPECT_FALSE(shortcuts->is_registered("F9"));
  EXPECT_EQ(shortcuts->unregister("F9").error().kind, ShortcutError::Kind::NotRegistered);
  // F9 first, then a shortcut that still fires: once that arrives, F9 would have.
  press({"key", "F9", "ctrl+shift+m"}, count_is(2));
  EXPECT_EQ(events,
            (std::vector<Event>{{"CmdOrCtrl+Shift+M", KeyState::Pressed}, {"CmdOrCtrl+Shift+M", KeyState::Released}}));

  shortcuts->unregister_all();
  EXPECT_FALSE(shortcuts->is_registered("CmdOrCtrl+Shift+M"));
  ASSERT_TRUE(shortcuts->register_shortcut("F10"));
  events.clear();
  // F10 goes last as the marker: when its events arrive, those of the two dropped shortcuts would
  // have come before.
  press({"key", "ctrl+shift+m", "F9", "F10"}, count_is(2));
  EXPECT_EQ(events, (std::vector<Event>{{"F10", KeyState::Pressed}, {"F10", KeyState::Released}}));
}

TEST_F(X11GlobalShortcutsTest, UnderWaylandRegistrationFails) {
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // A second instance, made while the variable is set. The variable is removed again before the
  // first assertion, so a failure cannot leave it behind for other tests.
  auto wayland = make_x11_global_shortcuts([](const std::string&, KeyState) {});
  auto refused = wayland->register_shortcut("F9");
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ShortcutError::Kind::Unavailable);
  EXPECT_NE(refused.error().text.find("Wayland"), std::string::npos);
  EXPECT_FALSE(wayland->is_registered("F9"));
  // Nothing was grabbed: another instance outside Wayland can have the key.
  EXPECT_TRUE(shortcuts->register_shortcut("F9"));
}

}  // namespace
}  // namespace quorvane::platform::shortcuts
