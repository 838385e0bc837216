// The whole application under X with the private audio server, while the
// engine plays a voice into a cable: the page's web process killed comes back
// showing the running engine with Stop, and Stop silences the cable; a page
// that keeps dying is given up with the engine stopped and a native dialog
// that offers to restart or quit; "Reset all settings" reloads into the
// running engine, releases the old page's global shortcuts, and the same key
// bound again fires. Screenshots go to $QUORVANE_E2E_OUT (else build/shell-e2e).
// Runs on $DISPLAY, else on an Xvfb of its own; skipped without either, and
// without the private audio server (PULSE_SERVER).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_processes.hpp"
#include "platform/process/child_process.hpp"
#include "pulse_test_support.hpp"
#include "webdriver_client.hpp"
#include "window_test_support.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
namespace qt = quorvane::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const fs::path kApp = QUORVANE_APP_BINARY;

// A script expression's value in the page, through the application's test
// socket: WebDriver drops its session for good once the page's process dies.
// The error says why there is none (the page is down or loading, ...).
std::expected<json, std::string> ask_page(const fs::path& socket_path, const std::string& expression) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("no socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  std::string answer;
  const std::string line = expression + "\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::close(fd);
    return std::unexpected("cannot reach the application's test socket");
  }
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 30000) <= 0) break;  // a deadlock guard
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("unreadable answer: " + answer);
  if (parsed.contains("err")) return std::unexpected(parsed["err"].get<std::string>());
  return parsed["ok"];
}

// Asks until `condition` holds (a deadlock guard of `seconds`); answers
// {met, value} with the last value of `report`, or the last error.
json wait_for_page(const fs::path& socket_path, const std::string& condition, const std::string& report, int seconds) {
  json last = nullptr;
  for (auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
    auto met = ask_page(socket_path, "!!(" + condition + ")");
    auto value = ask_page(socket_path, report);
    last = value ? *value : json("error: " + value.error());
    if (met && *met == true) return {{"met", true}, {"value", last}};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {{"met", false}, {"value", last}};
}

// The whole X screen, as a user sees it (native dialogs included).
void save_screen(const std::string& display_name, const std::string& name) {
  Display* display = XOpenDisplay(display_name.c_str());
  ASSERT_NE(display, nullptr);
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
  for (int y = 0; y < attributes.height; ++y) {
    guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
    for (int x = 0; x < attributes.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      row[x * 3] = static_cast<guchar>((pixel >> 16) & 0xff);
      row[x * 3 + 1] = static_cast<guchar>((pixel >> 8) & 0xff);
      row[x * 3 + 2] = static_cast<guchar>(pixel & 0xff);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  const fs::path shot = screenshot_folder(kApp) / (name + ".png");
  fs::create_directories(shot.parent_path());
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, shot.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  std::cout << "[ screenshot ] " << shot.string() << "\n";
}

// The mapped top-level windows with this title (no window manager: they are
// the root's children), each with the window it is a dialog of (0: none).
std::vector<std::pair<Window, Window>> windows_titled(const std::string& display_name, const std::string& title) {
  std::vector<std::pair<Window, Window>> found;
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      char* name = nullptr;
      Window owner = 0;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          XFetchName(display, children[i], &name) && name && title == name) {
        if (!XGetTransientForHint(display, children[i], &owner)) owner = 0;
        found.emplace_back(children[i], owner);
      }
      if (name) XFree(name);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// The shown dialog titled `title` (a window that is a dialog of another); 0 when none.
Window dialog_titled(const std::string& display_name, const std::string& title) {
  for (const auto& [window, owner] : windows_titled(display_name, title))
    if (owner != 0) return window;
  return 0;
}

// Whether another X client can take this key: a global shortcut of the
// application holds it, and then the grab is refused.
bool key_is_free(const std::string& display_name, KeySym key) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  static bool refused = false;
  refused = false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) refused = true;
    return 0;
  });
  KeyCode code = XKeysymToKeycode(display, key);
  XGrabKey(display, code, 0, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XUngrabKey(display, code, 0, DefaultRootWindow(display));
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return !refused;
}

// Polls `condition` every 100 ms for up to `seconds` (a deadlock guard).
template <typename F>
bool wait_until(F condition, int seconds) {
  for (auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// Running, not ended (a zombie waiting for its parent counts as ended).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

double rms_db(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
  return rms > 0 ? 20.0 * std::log10(rms) : -200.0;
}

// Plays speech into the microphone while recording the cable; the level of
// what the cable carried.
double cable_level_db(const qt::PrivateSink& mic, const qt::PrivateSink& cable, const fs::path& folder,
                      const std::string& tag) {
  return rms_db(speak_through_cable(mic, cable, folder, tag, 2.0, std::chrono::milliseconds(300)).recorded);
}

// A voice on the cable is well above this; an engine that stopped leaves the
// null sink's monitor at digital silence.
constexpr double kCarriesDb = -50.0;
constexpr double kSilentDb = -90.0;

const std::string kPill = "document.querySelector('.qm-pill')?.textContent ?? null";
const std::string kHeaderButtons =
    "[...document.querySelectorAll('header button')].map((b) => b.textContent.trim() + (b.disabled ? ' (disabled)' : "
    "''))";
// Running, with an enabled Stop in the header.
const std::string kRunningWithStop =
    "document.querySelector('.qm-pill')?.textContent.includes('Running') && [...document.querySelectorAll('header "
    "button')].some((b) => b.textContent.trim() === 'Stop' && !b.disabled)";

class PageRecoveryWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(mic_.ok() && cable_.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fresh null sink takes a moment to wake
  }

  // The application on a fresh data folder, with the user's earlier choices
  // (this microphone and cable, the Robot voice, `more` keys) stored, and the
  // engine started from the header; answers once it runs.
  WebDriverSession open_running(const std::string& more_storage = "") {
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", display_},
                                                            {"WAYLAND_DISPLAY", ""},  // key grabs need plain X
                                                            {"XDG_DATA_HOME", (data_.path() / "data").string()},
                                                            {"VELMORRA_CATALOG_URL", ""},
                                                            {"QUORVANE_TEST_PAGE_SOCKET", page_socket().string()},
                                                            {"PATH", path ? path : "/usr/bin:/bin"}};
    auto opened = WebDriverSession::open(driver_, kApp, std::move(env));
    if (!opened) throw std::runtime_error(opened.error());
    WebDriverSession session = std::move(*opened);
    EXPECT_EQ(wait_in_page(session, "!document.getElementById('qm-splash')", "null", 30)["met"], true);
    page_value(session,
               "(localStorage.setItem('velmorra.input.v1', JSON.stringify('pulse:" + mic_.source_name() +
                   "')), localStorage.setItem('velmorra.output.v1', JSON.stringify('pulse:" + cable_.sink_name() +
                   "')), localStorage.setItem('velmorra.selectedMod.v1', '\"vfx_robot\"'),"
                   " localStorage.setItem('velmorra.wizardComplete.v1', 'true'), " +
                   more_storage + " setTimeout(() => location.reload(), 200), null)");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto staged = wait_in_page(session, "document.querySelector('.qm-stage-name')?.textContent === 'Robot'",
                               "document.querySelector('.qm-stage-name')?.textContent ?? null", 30);
    EXPECT_EQ(staged["met"], true) << staged;
    auto clicked = session.click_xpath("//header//button[normalize-space()='Start']");
    EXPECT_TRUE(clicked) << clicked.error();
    auto running = wait_in_page(session, kRunningWithStop, kPill, 60);
    EXPECT_EQ(running["met"], true) << running;
    return session;
  }

  fs::path page_socket() const { return data_.path() / "page.sock"; }

  static pid_t app_pid(WebDriverSession& session) {
    const json state =
        page_value(session,
                   "window.webkit.messageHandlers.velmorra.postMessage(JSON.stringify({kind: 'facility', call: "
                   "'test.windowState', args: {}})).then((t) => JSON.parse(t).ok)");
    return static_cast<pid_t>(state["pid"].get<std::int64_t>());
  }

  // Kills the page's web process as a crash would; answers when it is gone.
  static void kill_web_process(pid_t app) {
    auto pages = web_processes_of(app);
    ASSERT_EQ(pages.size(), 1u) << "one web process below the application";
    ASSERT_EQ(::kill(pages[0], SIGKILL), 0);
    for (auto until = Clock::now() + std::chrono::seconds(20); alive(pages[0]) && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Speech into the microphone until the cable is silent (the engine stops
  // on a thread of its own); the last level heard.
  double wait_for_silent_cable(const std::string& tag) {
    double level = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      level = cable_level_db(mic_, cable_, data_.path(), tag + std::to_string(attempt));
      if (level < kSilentDb) break;
    }
    return level;
  }

  qt::TempDir data_;
  qt::PrivateSink mic_{"recovery_mic_feed", 1, "Recovery Mic Feed", true, "Recovery Test Microphone"};
  qt::PrivateSink cable_{"recovery_cable", 2, "Recovery Cable", false};
};

TEST_F(PageRecoveryWindowTest, AKilledPageComesBackShowingTheRunningEngineAndItsStopSilencesTheCable) {
  auto session = open_running();
  const double before = cable_level_db(mic_, cable_, data_.path(), "before-crash");
  ASSERT_GT(before, kCarriesDb) << "the Robot voice reaches the cable";

  kill_web_process(app_pid(session));
  const auto killed = Clock::now();
  auto back = wait_for_page(page_socket(),
                            kRunningWithStop + " && document.querySelector('.qm-stage-name')?.textContent === 'Robot'",
                            kHeaderButtons, 60);
  const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
  ASSERT_EQ(back["met"], true) << back;
  std::cout << "[ measure ] the page was back, showing Running with Stop, " << seconds << " s after its kill\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn
  save_screen(display_, "page-back-after-crash");
  const double during = cable_level_db(mic_, cable_, data_.path(), "after-crash");
  EXPECT_GT(during, kCarriesDb) << "the voice went on while the page came back";

  ASSERT_TRUE(ask_page(page_socket(),
                       "[...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === "
                       "'Stop').click()"));
  auto idle =
      wait_for_page(page_socket(), "document.querySelector('.qm-pill')?.textContent.includes('Idle')", kPill, 60);
  EXPECT_EQ(idle["met"], true) << idle;
  const double after = cable_level_db(mic_, cable_, data_.path(), "after-stop");
  std::cout << "[ measure ] cable: " << before << " dBFS before the crash, " << during << " after, " << after
            << " after Stop\n";
  EXPECT_LT(after, kSilentDb) << "Stop on the page that came back silences the cable";
}

TEST_F(PageRecoveryWindowTest, APageThatKeepsDyingIsGivenUpWithTheEngineStoppedAndQuitEndsTheApplication) {
  if (!xvfb_) GTEST_SKIP() << "finds the dialog among the X server's top-level windows: the suite's own Xvfb only";
  auto session = open_running();
  const pid_t app = app_pid(session);
  // Three deaths within the minute are reloaded.
  for (int death = 1; death <= 3; ++death) {
    kill_web_process(app);
    auto back = wait_for_page(page_socket(), kRunningWithStop, kPill, 60);
    ASSERT_EQ(back["met"], true) << "death " << death << ": " << back;
  }
  ASSERT_GT(cable_level_db(mic_, cable_, data_.path(), "still-running"), kCarriesDb);

  // The fourth is not: the engine stops and a native dialog asks.
  kill_web_process(app);
  ASSERT_TRUE(wait_until([&] { return dialog_titled(display_, "Velmorra") != 0; }, 30)) << "a dialog of the window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn
  save_screen(display_, "page-given-up-dialog");
  const double level = wait_for_silent_cable("given-up");
  EXPECT_LT(level, kSilentDb) << "the engine stopped: nothing reaches the cable";
  EXPECT_TRUE(web_processes_of(app).empty()) << "the page is not loaded again";
  ASSERT_TRUE(alive(app)) << "the application waits for the answer";

  // Escape closes the dialog without a choice: the application quits. The
  // press alone: the dialog is gone before a release could reach it.
  const std::string keys = "DISPLAY=" + display_ + " xdotool keydown --window " +
                           std::to_string(dialog_titled(display_, "Velmorra")) + " Escape";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  for (auto until = Clock::now() + std::chrono::seconds(30); alive(app) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(alive(app)) << "Quit ends the application";
}

TEST_F(PageRecoveryWindowTest, ResetWhileRunningShowsTheRunningEngineAndTheSameKeyBoundAgainFires) {
  // Start / stop bound to F9 by the earlier session.
  auto session =
      open_running("localStorage.setItem('velmorra.hotkeys.v1', JSON.stringify({bindings: {'engine.toggle': 'F9'}})),");
  ASSERT_TRUE(wait_until([&] { return !key_is_free(display_, XK_F9); }, 20)) << "the page holds F9";

  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Settings']"));
  // The native confirmation stands in as a yes.
  page_value(session, "(window.confirm = () => true, null)");
  ASSERT_TRUE(session.click_xpath("//button[normalize-space()='Reset all settings']"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto back = wait_in_page(session,
                           kRunningWithStop +
                               " && !document.getElementById('qm-splash') && "
                               "document.querySelector('.qm-stage-name')?.textContent === 'Robot'",
                           kHeaderButtons, 60);
  ASSERT_EQ(back["met"], true) << "after the reset the page shows the running engine and its voice: " << back;
  save_screenshot(session, screenshot_folder(kApp), "reset-while-running");
  EXPECT_EQ(page_value(session, "localStorage.getItem('velmorra.hotkeys.v1')"), R"({"bindings":{}})");
  EXPECT_TRUE(key_is_free(display_, XK_F9)) << "the reset page's bindings are gone, so is the old page's grab";
  EXPECT_GT(cable_level_db(mic_, cable_, data_.path(), "after-reset"), kCarriesDb) << "the voice went on";

  // F9 bound again, as the hotkey editor stores a binding.
  page_value(session,
             "(localStorage.setItem('velmorra.hotkeys.v1', JSON.stringify({bindings: {'engine.toggle': 'F9'}})),"
             " window.dispatchEvent(new CustomEvent('Velmorra:hotkeys-changed')), null)");
  ASSERT_TRUE(wait_until([&] { return !key_is_free(display_, XK_F9); }, 20)) << "the new page registers F9";
  ASSERT_EQ(std::system(("DISPLAY=" + display_ + " xdotool key F9").c_str()), 0);
  auto stopped = wait_in_page(session, "document.querySelector('.qm-pill')?.textContent.includes('Idle')", kPill, 60);
  EXPECT_EQ(stopped["met"], true) << "F9 toggled the engine off: " << stopped;
  save_screenshot(session, screenshot_folder(kApp), "reset-then-hotkey-stopped");
  EXPECT_LT(cable_level_db(mic_, cable_, data_.path(), "after-hotkey"), kSilentDb);
}

}  // namespace
}  // namespace quorvane::test
