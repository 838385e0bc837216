// The real application window under X, driven through WebKitWebDriver: the
// page loads from the embedded assets, commands round-trip through the
// bridge, native events keep per-thread order, navigation stays inside the
// application origin, the content policy holds, the window is revealed on
// "qm-ready" or by the fallback, and closing it ends the process cleanly.
// Runs on $DISPLAY, else on an Xvfb of its own; skipped when neither exists.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app_processes.hpp"
#include "loopback_http_server.hpp"
#include "platform/process/child_process.hpp"
#include "webdriver_client.hpp"
#include "window_test_support.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const fs::path kApp = QUORVANE_APP_BINARY;

// One X display, one data folder and one recording xdg-open for the suite.
struct Desktop {
  std::optional<platform::ChildProcess> xvfb;
  std::string display;
  fs::path root;
  fs::path opened_log;
  std::optional<fs::path> driver;
  std::string skip_reason;
};
Desktop* desktop = nullptr;

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new Desktop;
    WindowDisplay found = window_display();
    if (found.display.empty()) {
      desktop->skip_reason = "no display: DISPLAY is unset and Xvfb cannot start";
      return;
    }
    desktop->display = std::move(found.display);
    desktop->xvfb = std::move(found.xvfb);
    desktop->driver = find_on_path("WebKitWebDriver");
    char pattern[] = "/tmp/quorvane-shell-e2e-XXXXXX";
    desktop->root = ::mkdtemp(pattern);
    fs::create_directories(desktop->root / "bin");
    fs::create_directories(desktop->root / "data");
    desktop->opened_log = desktop->root / "opened.txt";
    // The system's handler for outside addresses: records what it was given.
    auto stub = desktop->root / "bin" / "xdg-open";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << desktop->opened_log.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
  }

  static void TearDownTestSuite() {
    if (desktop && !desktop->root.empty()) fs::remove_all(desktop->root);
    delete desktop;
    desktop = nullptr;
  }

  void SetUp() override {
    if (!desktop->skip_reason.empty()) GTEST_SKIP() << desktop->skip_reason;
  }

  static std::vector<std::pair<std::string, std::string>> app_env(
      std::vector<std::pair<std::string, std::string>> more = {}) {
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", desktop->display},
        {"XDG_DATA_HOME", (desktop->root / "data").string()},
        {"PATH", (desktop->root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
    };
    for (auto& [key, value] : more) {
      auto same = std::ranges::find(env, key, &std::pair<std::string, std::string>::first);
      if (same != env.end()) {
        same->second = std::move(value);
      } else {
        env.emplace_back(key, std::move(value));
      }
    }
    return env;
  }

  WebDriverSession open_session(std::vector<std::pair<std::string, std::string>> more = {}) {
    if (!desktop->driver) ADD_FAILURE() << "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)";
    auto session = WebDriverSession::open(desktop->driver.value_or("WebKitWebDriver"), kApp, app_env(std::move(more)));
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  static std::vector<std::string> opened() {
    std::ifstream in(desktop->opened_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Resolves with {ok: value} or {err: text}.
std::string settle(const std::string& promise) {
  return "const done = arguments[arguments.length - 1];"
         "Promise.resolve().then(() => " +
         promise +
         ").then((v) => done({ok: v === undefined ? null : v}),"
         " (e) => done({err: String(e)}));";
}

// The page's bridge call of a facility by name, as any script could send it.
std::string raw_facility(const std::string& call, const std::string& args = "{}") {
  return "window.webkit.messageHandlers.velmorra.postMessage(JSON.stringify({kind: 'facility', call: '" + call +
         "', args: " + args + "})).then((t) => { const a = JSON.parse(t); if ('err' in a) throw a.err; return a.ok; })";
}

// The page removes its splash once the application is up.
void wait_for_splash_to_go(WebDriverSession& session) {
  auto gone = must(session.run_async(
      settle("new Promise((resolve) => { const t = setInterval(() => { if (!document.getElementById('qm-splash')) {"
             " clearInterval(t); resolve(true); } }, 100); setTimeout(() => resolve(false), 30000); })")));
  EXPECT_EQ(gone["ok"], true) << "the splash is still up after 30 s";
}

// This build names no catalog host, so the starter set-up closes without ever
// showing (an unreachable catalog would hold its error state until dismissed,
// and the welcome tour only follows a closed set-up). Skip the welcome tour,
// as a user would.
void dismiss_start_up_dialogs(WebDriverSession& session) {
  auto tour = must(session.run_async(
      settle("new Promise((resolve) => { const t = setInterval(() => { if (document.querySelector('.qm-tour')) {"
             " clearInterval(t); resolve(true); } }, 100); setTimeout(() => resolve(false), 30000); })")));
  ASSERT_EQ(tour["ok"], true) << "the welcome tour did not follow the set-up";
  auto setup = must(session.run_async(settle("document.querySelector('.qm-setup') !== null")));
  EXPECT_EQ(setup["ok"], false) << "the starter set-up is showing without a catalog";
  auto skipped = session.click_xpath("//button[@aria-label='Skip welcome tour']");
  ASSERT_TRUE(skipped) << skipped.error();
}

json window_state(WebDriverSession& session) {
  return must(session.run_async(settle(raw_facility("test.windowState"))))["ok"];
}

json wait_for_visible_window(WebDriverSession& session, std::vector<json>* samples = nullptr) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    auto state = window_state(session);
    if (samples) samples->push_back(state);
    if (state["visible"].get<bool>() && state["focused"].get<bool>()) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("the window never became visible and focused");
}

TEST_F(ShellWindowTest, PageLoadsRevealsTheWindowAndCommandsRoundTrip) {
  auto session = open_session();
  EXPECT_EQ(session.url().value_or(""), "velmorra://app/index.html");

  // The page rendered: its root holds the application.
  auto rendered = must(session.run_async(
      settle("new Promise((resolve) => { const t = setInterval(() => { const r = document.getElementById('root');"
             " if (r && r.children.length) { clearInterval(t); resolve(document.title); } }, 50); })")));
  EXPECT_FALSE(rendered["ok"].get<std::string>().empty());

  auto known = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.invoke('get_muted', {})")));
  EXPECT_TRUE(known.contains("ok") && known["ok"].is_boolean()) << known;
  auto unknown = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.invoke('get_mute', {})")));
  EXPECT_EQ(unknown, json({{"err", "Command get_mute not found"}}));
  auto bad_args = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.invoke('set_muted_cmd', {})")));
  EXPECT_EQ(bad_args, json({{"err",
                             "invalid args `muted` for command `set_muted_cmd`: command set_muted_cmd "
                             "missing required key muted"}}));

  auto state = wait_for_visible_window(session);
  EXPECT_EQ(state["width"], 1280);
  EXPECT_EQ(state["height"], 800);
  ASSERT_FALSE(state["readyAtMs"].is_null());
  ASSERT_FALSE(state["shownAtMs"].is_null());
  // Shown by the page's "qm-ready", never before it (unless the page took
  // longer than the fallback's 3 s, which a loaded machine may do).
  if (state["readyAtMs"].get<int>() < 2500) {
    EXPECT_GE(state["shownAtMs"].get<int>(), state["readyAtMs"].get<int>());
  }
  std::cout << "[ measure ] qm-ready heard " << state["readyAtMs"] << " ms after set-up, window shown at "
            << state["shownAtMs"] << " ms\n";

  // The window cannot be made smaller than 960 by 640.
  must(session.run_async(settle(raw_facility("test.resizeWindow", "{width: 500, height: 300}"))));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto shrunk = window_state(session);
  EXPECT_EQ(shrunk["width"], 960);
  EXPECT_EQ(shrunk["height"], 640);
  must(session.run_async(settle(raw_facility("test.resizeWindow", "{width: 1100, height: 700}"))));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(window_state(session)["width"], 1100);

  auto log_dir = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.path.appLogDir()")));
  EXPECT_EQ(log_dir["ok"], (desktop->root / "data" / "com.quorvane.desktop" / "logs").string());

  wait_for_splash_to_go(session);
  auto png = session.screenshot();
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
  const char* out = std::getenv("QUORVANE_E2E_OUT");
  // By default beside the build's bin folder, never in the source tree.
  fs::path shot = (out ? fs::path(out) : kApp.parent_path().parent_path() / "shell-e2e") / "shell-main-window.png";
  fs::create_directories(shot.parent_path());
  std::ofstream(shot, std::ios::binary) << *png;
}

TEST_F(ShellWindowTest, EventsFromThreeThreadsReachThePageInPerThreadOrder) {
  auto session = open_session();
  auto result = must(session.run_async(settle(R"JS(new Promise((resolve, reject) => {
      const bridge = window.__VELMORRA_BRIDGE__;
      const seen = [];
      bridge.listen("test:burst", (p) => {
        seen.push(p);
        if (seen.length === 3000) resolve(seen);
      }).then(() => bridge.invoke !== undefined &&
        window.webkit.messageHandlers.velmorra.postMessage(JSON.stringify(
          {kind: "facility", call: "test.emitBurst", args: {event: "test:burst", threads: 3, count: 1000}})));
      setTimeout(() => reject("only " + seen.length + " events arrived"), 60000);
    }))JS")));
  ASSERT_TRUE(result.contains("ok")) << result;
  const auto& seen = result["ok"];
  ASSERT_EQ(seen.size(), 3000u);
  std::map<int, int> next;
  for (const auto& event : seen) {
    int thread = event["thread"].get<int>();
    ASSERT_EQ(event["seq"].get<int>(), next[thread]) << "thread " << thread;
    ++next[thread];
  }
  EXPECT_EQ(next, (std::map<int, int>{{0, 1000}, {1, 1000}, {2, 1000}}));
}

TEST_F(ShellWindowTest, NavigationStaysInsideTheApplicationOrigin) {
  auto session = open_session();
  wait_for_visible_window(session);
  auto before = opened().size();

  // An outside web address goes to the system's handler; the page stays.
  must(
      session.run_async("const done = arguments[0]; location.href = 'https://example.com/help?x=1';"
                        " setTimeout(() => done(null), 1500);"));
  EXPECT_EQ(session.url().value_or(""), "velmorra://app/index.html");
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (opened().size() == before && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto after_web = opened();
  ASSERT_EQ(after_web.size(), before + 1);
  EXPECT_EQ(after_web.back(), "https://example.com/help?x=1");

  // A link that opens a new window goes to the system's handler too.
  must(
      session.run_async("const done = arguments[0]; const a = document.createElement('a'); a.id = 'outside-link';"
                        " a.href = 'https://example.com/new-window'; a.target = '_blank'; a.textContent = 'outside';"
                        " a.style = 'position: fixed; top: 200px; left: 200px; z-index: 100000'; "
                        "document.body.appendChild(a); done(null);"));
  ASSERT_TRUE(session.click_xpath("//a[@id='outside-link']"));
  deadline = Clock::now() + std::chrono::seconds(20);
  while (opened().size() == before + 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(opened().size(), before + 2);
  EXPECT_EQ(opened().back(), "https://example.com/new-window");
  EXPECT_EQ(session.url().value_or(""), "velmorra://app/index.html");

  // A file address (what a dropped file becomes) goes nowhere.
  must(
      session.run_async("const done = arguments[0]; location.href = 'file:///etc/passwd';"
                        " setTimeout(() => done(null), 1500);"));
  EXPECT_EQ(session.url().value_or(""), "velmorra://app/index.html");

  // The opener opens outside web, mail and telephone addresses only.
  auto refused = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.opener.openUrl('file:///etc/passwd')")));
  EXPECT_TRUE(refused.contains("err")) << refused;
  auto allowed =
      must(session.run_async(settle("window.__VELMORRA_BRIDGE__.opener.openUrl('mailto:help@example.com')")));
  EXPECT_EQ(allowed, json({{"ok", nullptr}}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto lines = opened();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "file:///etc/passwd"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "mailto:help@example.com"), 1);

  // Facility calls outside the page's list are refused.
  for (const char* call : {"fs.readFile", "shell.execute", "window.close"}) {
    auto answer = must(session.run_async(settle(raw_facility(call))));
    EXPECT_EQ(answer, json({{"err", std::string("facility ") + call + " is not allowed"}}));
  }
}

TEST_F(ShellWindowTest, EveryViewOpensAndAClipPlaysUnderTheContentPolicy) {
  auto session = open_session();
  wait_for_visible_window(session);

  auto header =
      must(session.run_async(settle("fetch('/index.html').then((r) => r.headers.get('content-security-policy'))")));
  ASSERT_TRUE(header["ok"].is_string()) << header;
  EXPECT_NE(header["ok"].get<std::string>().find("script-src 'self'"), std::string::npos);

  // A page route that is no file still loads the page; a missing chunk does too.
  for (const char* route : {"/settings/audio", "/assets/missing.js", "/..%2f..%2fetc/passwd"}) {
    auto served = must(session.run_async(settle(std::string("fetch('") + route +
                                                "').then((r) => r.text().then((t) => [r.status,"
                                                " r.headers.get('content-type'), t.includes('<div id=\"root\">')]))")));
    EXPECT_EQ(served["ok"], json({200, "text/html; charset=utf-8", true})) << route;
  }

  wait_for_splash_to_go(session);
  dismiss_start_up_dialogs(session);
  for (const char* view : {"Clips", "Settings", "Console"}) {
    auto clicked = session.click_xpath("//header//button[normalize-space()='" + std::string(view) + "']");
    ASSERT_TRUE(clicked) << view << ": " << clicked.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // A clip as the page plays one: WAV bytes in a blob: address.
  auto played = must(session.run_async(settle(R"JS(new Promise((resolve, reject) => {
      const rate = 48000, n = rate / 2, bytes = new DataView(new ArrayBuffer(44 + n * 2));
      const text = (at, s) => { for (let i = 0; i < s.length; i++) bytes.setUint8(at + i, s.charCodeAt(i)); };
      text(0, "RIFF"); bytes.setUint32(4, 36 + n * 2, true); text(8, "WAVEfmt ");
      bytes.setUint32(16, 16, true); bytes.setUint16(20, 1, true); bytes.setUint16(22, 1, true);
      bytes.setUint32(24, rate, true); bytes.setUint32(28, rate * 2, true); bytes.setUint16(32, 2, true);
      bytes.setUint16(34, 16, true); text(36, "data"); bytes.setUint32(40, n * 2, true);
      for (let i = 0; i < n; i++) bytes.setInt16(44 + i * 2, Math.round(8000 * Math.sin(i * 0.06)), true);
      const audio = new Audio(URL.createObjectURL(new Blob([bytes.buffer], {type: "audio/wav"})));
      audio.addEventListener("ended", () => resolve("ended"));
      audio.addEventListener("error", () => reject("media error " + (audio.error && audio.error.code)));
      audio.play().catch((e) => reject(String(e)));
      setTimeout(() => reject("no end after 20 s, at " + audio.currentTime), 20000);
    }))JS")));
  EXPECT_EQ(played, json({{"ok", "ended"}}));

  auto violations = must(session.run_async(settle("window.__velmorraViolations")));
  EXPECT_EQ(violations["ok"], json::array()) << violations;

  // The policy is enforced: an injected inline script does not run.
  auto inline_script = must(session.run_async(settle(R"JS(new Promise((resolve) => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.body.appendChild(s);
      setTimeout(() => resolve({ran: window.__inlineRan === true, reports: window.__velmorraViolations.length}), 300);
    }))JS")));
  EXPECT_EQ(inline_script["ok"], json({{"ran", false}, {"reports", 1}}));
}

// VELMORRA_API_URL moves the page's account client to another service: the
// page sees the address before its scripts run, and the policy admits that
// service's origin, and no other.
TEST_F(ShellWindowTest, AnotherAccountServiceIsWhereThePageMayConnect) {
  test::TempDir www;
  test::LoopbackHttpServer service(www.path());
  auto session = open_session({{"VELMORRA_API_URL", service.url("api/")}});
  auto global = must(session.run_async(settle("window.VELMORRA_API_URL")));
  EXPECT_EQ(global["ok"], service.url("api/"));

  // Without the service's cross-origin answer the page only learns that it
  // was sent; the service saw it.
  auto reached =
      must(session.run_async(settle("fetch(window.VELMORRA_API_URL + 'verify', {mode: 'no-cors'})"
                                    ".then(() => 'sent', (e) => String(e))")));
  EXPECT_EQ(reached["ok"], "sent") << reached;
  EXPECT_EQ(service.request_count("api/verify"), 1u);

  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(service.port() == 9 ? 10 : 9) + "/x";
  auto refused = must(
      session.run_async(settle("fetch('" + elsewhere + "', {mode: 'no-cors'}).then(() => 'sent', () => 'refused')")));
  EXPECT_EQ(refused["ok"], "refused");
  auto violations = must(session.run_async(settle("window.__velmorraViolations.map((v) => v.directive)")));
  EXPECT_EQ(violations["ok"], json::array({"connect-src"})) << violations;
}

TEST_F(ShellWindowTest, APageThatNeverSignalsIsRevealedByTheFallback) {
  auto session = open_session({{"QUORVANE_TEST_SILENT_PAGE", "1"}});
  std::vector<json> samples;
  auto shown = wait_for_visible_window(session, &samples);
  for (const auto& sample : samples) {
    if (sample["sinceSetupMs"].get<int>() < 2500) {
      EXPECT_FALSE(sample["visible"].get<bool>()) << sample;
    }
  }
  EXPECT_TRUE(shown["readyAtMs"].is_null());
  ASSERT_FALSE(shown["shownAtMs"].is_null());
  EXPECT_GE(shown["shownAtMs"].get<int>(), 2500);
  // Measured inside the application from the set-up hook, so a slow test
  // machine's polling does not count; only a stalled event loop would.
  EXPECT_LE(shown["shownAtMs"].get<int>(), 5000);
  std::cout << "[ measure ] fallback reveal " << shown["shownAtMs"] << " ms after set-up\n";

  // The page's later "qm-ready" (a reload) is heard and reveals again.
  auto again = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.emit('qm-ready')")));
  EXPECT_EQ(again, json({{"ok", nullptr}}));
  EXPECT_FALSE(window_state(session)["readyAtMs"].is_null());
}

// Posts `text` (a script expression) to the bridge's handler of `window_expr`
// as any script there could, and settles with the answer.
std::string raw_post(const std::string& window_expr, const std::string& text) {
  return window_expr + ".webkit.messageHandlers.velmorra.postMessage(" + text +
         ").then((t) => { const a = JSON.parse(t); if ('err' in a) throw a.err; return a.ok; })";
}

TEST_F(ShellWindowTest, TheBridgeBoundsEveryMessageBeforeReadingIt) {
  auto session = open_session();
  wait_for_visible_window(session);
  // About 400 KB of nested arrays, through each path that reads a value.
  const std::string deep = "'['.repeat(200000) + ']'.repeat(200000)";
  const std::string too_deep = "bridge message nests deeper than 64 levels";
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"event payload", "'{\"kind\":\"emit\",\"event\":\"qm-deep\",\"payload\":' + " + deep + " + '}'"},
      {"facility arguments",
       "'{\"kind\":\"facility\",\"call\":\"clipboard.writeText\",\"args\":{\"text\":' + " + deep + " + '}}'"},
      {"command arguments",
       "JSON.stringify({kind: 'invoke', cmd: 'set_muted_cmd', args: '{\"muted\":' + " + deep + " + '}'})"},
  };
  for (const auto& c : cases) {
    auto answer = must(session.run_async(settle(raw_post("window", c.message))));
    EXPECT_EQ(answer, json({{"err", too_deep}})) << c.name;
  }

  // A 10 MB command request (300,000 keys): refused by its size at once, never
  // read (the bridge script refuses it before handing it over).
  auto big = must(session.run_async(settle(R"JS((() => {
      const args = {};
      for (let i = 0; i < 300000; i++) args["key-" + i + "-".repeat(20)] = i;
      const before = performance.now();
      JSON.stringify({kind: "invoke", cmd: "set_muted_cmd", args: JSON.stringify(args)});
      const stringify = performance.now() - before;
      const started = performance.now();
      return window.__VELMORRA_BRIDGE__.invoke("set_muted_cmd", args).then(
        () => ({answer: "ok"}), (e) => ({answer: String(e), ms: performance.now() - started, stringify}));
    })())JS")));
  const auto& refused = big["ok"];
  ASSERT_TRUE(refused.is_object()) << big;
  EXPECT_TRUE(refused["answer"].get<std::string>().starts_with("bridge message too large: ")) << refused;
  EXPECT_TRUE(refused["answer"].get<std::string>().ends_with(" bytes (at most 1048576)")) << refused;
  std::cout << "[ measure ] a 10 MB request was refused in " << refused["ms"] << " ms, of which the page's own"
            << " JSON.stringify takes about " << refused["stringify"] << " ms (" << refused["answer"] << ")\n";

  // Posted past the bridge script, an oversized message is refused natively.
  auto posted = must(session.run_async(settle(raw_post(
      "window",
      "JSON.stringify({kind: 'invoke', cmd: 'get_muted', args: JSON.stringify({pad: 'x'.repeat(2000000)})})"))));
  EXPECT_EQ(posted, json({{"err", "bridge message too large: 2000059 bytes (at most 1048576)"}}));

  // The window lives on and answers as before.
  auto muted = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.invoke('get_muted', {})")));
  EXPECT_TRUE(muted.contains("ok") && muted["ok"].is_boolean()) << muted;
  auto emitted =
      must(session.run_async(settle("window.__VELMORRA_BRIDGE__.emit('qm-shallow', {a: [[1, 2], {b: 3}]})")));
  EXPECT_EQ(emitted, json({{"ok", nullptr}}));
}

TEST_F(ShellWindowTest, OnlyTheTopFrameOfThePageIsAnswered) {
  auto session = open_session();
  wait_for_visible_window(session);
  const std::string get_muted = "JSON.stringify({kind: 'invoke', cmd: 'get_muted', args: '{}'})";
  const std::string refused = "refused: the bridge answers the application's top frame only";

  // A frame has a handler of its own but not the key: nothing it sends is
  // answered. (The content policy keeps other documents out of frames; an
  // empty frame is still made.)
  for (const char* frame_setup : {"", "f.src = 'about:blank'"}) {
    auto made = must(session.run_async(settle(std::string(R"JS(new Promise((resolve) => {
        const f = document.createElement("iframe");
        f.id = "probe";
        let loads = 0;
        f.addEventListener("load", () => loads++);
        )JS") + frame_setup + R"JS(;
        document.body.appendChild(f);
        const t = setInterval(() => { if (loads) { clearInterval(t); resolve(!!f.contentWindow.webkit); } }, 50);
      }))JS")));
    ASSERT_EQ(made, json({{"ok", true}})) << frame_setup;
    auto answer =
        must(session.run_async(settle(raw_post("document.getElementById('probe').contentWindow", get_muted))));
    EXPECT_EQ(answer, json({{"err", refused}})) << frame_setup;
    must(session.run_async(settle("(document.getElementById('probe').remove(), null)")));
  }

  // The top frame is answered, through the bridge and directly, and again
  // after each reload (every document has a key of its own).
  for (int load = 0; load < 3; ++load) {
    auto direct = must(session.run_async(settle(raw_post("window", get_muted))));
    EXPECT_TRUE(direct.contains("ok") && direct["ok"].is_boolean()) << "load " << load << ": " << direct;
    auto bridged = must(session.run_async(settle("window.__VELMORRA_BRIDGE__.invoke('get_muted', {})")));
    EXPECT_TRUE(bridged.contains("ok") && bridged["ok"].is_boolean()) << "load " << load << ": " << bridged;
    must(
        session.run_async("const done = arguments[0]; window.__before = true; setTimeout(() => location.reload(), 50);"
                          " done(null);"));
    auto deadline = Clock::now() + std::chrono::seconds(60);
    bool reloaded = false;
    while (!reloaded && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto state = session.run_async(
          settle("!window.__before && !!window.__VELMORRA_BRIDGE__ && document.readyState === 'complete'"));
      reloaded = state && (*state)["ok"] == true;  // errors while the page unloads: ask again
    }
    ASSERT_TRUE(reloaded) << "load " << load << ": the page did not come back";
  }
}

// Launches the application directly and lets it close its window after the
// reveal; with XDG_DATA_HOME on a plain file the studio set-up fails.
struct DirectRun {
  std::optional<platform::ExitStatus> status;
  std::string errors;
  double seconds = 0;
};

DirectRun run_directly(std::vector<std::pair<std::string, std::string>> env) {
  platform::SpawnOptions options;
  options.program = kApp;
  options.extra_env = std::move(env);
  options.stdin_mode = platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Null;
  options.stderr_mode = platform::Stdio::Piped;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error().text);
  DirectRun run;
  auto start = Clock::now();
  int fd = child->stderr_fd();
  auto deadline = start + std::chrono::seconds(90);
  while (Clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 200) > 0) {
      char buffer[4096];
      auto n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) run.errors.append(buffer, static_cast<std::size_t>(n));
    }
    if (auto status = child->try_wait(); status && *status) {
      run.status = *status;
      break;
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

TEST_F(ShellWindowTest, ClosingTheWindowEndsTheProcessWithStatusZero) {
  auto run = run_directly(app_env({{"QUORVANE_TEST_CLOSE_AFTER_MS", "300"}}));
  if (!run.status) FAIL() << "still running after 90 s; stderr:\n" << run.errors;
  EXPECT_EQ(run.status->code, 0) << run.status->code_text() << "\n" << run.errors;
  std::cout << "[ measure ] start, reveal, close and exit took " << run.seconds << " s\n";
}

TEST_F(ShellWindowTest, LocalStorageOutlivesTheProcess) {
  {
    auto first = open_session();
    auto stored = must(first.run_async(settle("(localStorage.setItem('quorvane-test', 'kept'), null)")));
    EXPECT_EQ(stored, json({{"ok", nullptr}}));
    // Closed at once, as a user may close the window right after a change.
    (void)first.run_async(settle(raw_facility("test.closeWindow")));
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  auto second = open_session();
  auto read = must(second.run_async(settle("localStorage.getItem('quorvane-test')")));
  EXPECT_EQ(read, json({{"ok", "kept"}}));
  EXPECT_TRUE(fs::exists(desktop->root / "data" / "com.quorvane.desktop" / "webview"));
}

TEST_F(ShellWindowTest, WithoutADisplayTheStartFailsWithCode101) {
  auto run = run_directly(app_env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
  if (!run.status) FAIL() << run.errors;
  EXPECT_EQ(run.status->code, 101) << run.errors;
  EXPECT_NE(run.errors.find("error while running the application: cannot open the display"), std::string::npos)
      << run.errors;
}

TEST_F(ShellWindowTest, AStudioSetUpFailureIsLoggedAndTheApplicationStillStarts) {
  auto blocker = desktop->root / "not-a-folder";
  std::ofstream(blocker) << "x";
  auto run = run_directly(app_env({{"QUORVANE_TEST_CLOSE_AFTER_MS", "300"}, {"XDG_DATA_HOME", blocker.string()}}));
  if (!run.status) FAIL() << run.errors;
  EXPECT_EQ(run.status->code, 0) << run.errors;
  EXPECT_NE(run.errors.find("[quorvane] failed to init Vodizi Zaduv state: "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(". Vodizi Zaduv tab will be unavailable this session."), std::string::npos) << run.errors;
}

// On the suite's own X server GL is Mesa's software rasterizer, in which
// WebKit's GPU painting threads crash now and then: the application has its
// page paint on the CPU by itself, and says why.
TEST_F(ShellWindowTest, OnAVirtualXServerThePagePaintsOnTheCpu) {
  if (!desktop->xvfb) GTEST_SKIP() << "runs on the suite's own Xvfb only; $DISPLAY may have a GPU";
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) GTEST_SKIP() << "this environment already chooses";
  platform::SpawnOptions options;
  options.program = kApp;
  options.extra_env = app_env({{"QUORVANE_TEST_CLOSE_AFTER_MS", "5000"}});
  options.stdin_mode = platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Null;
  options.stderr_mode = platform::Stdio::Piped;
  auto app = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(app) << app.error().text;
  std::string errors;
  std::vector<std::string> page_environment;
  std::optional<platform::ExitStatus> status;
  for (auto until = Clock::now() + std::chrono::seconds(90); !status && Clock::now() < until;) {
    pollfd waiting{app->stderr_fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 100) > 0) {
      char buffer[4096];
      auto n = ::read(app->stderr_fd(), buffer, sizeof buffer);
      if (n > 0) errors.append(buffer, static_cast<std::size_t>(n));
    }
    if (page_environment.empty())
      for (pid_t page : web_processes_of(app->pid())) page_environment = environment_of(page);
    if (auto ended = app->try_wait(); ended) status = *ended;
  }
  if (!status) FAIL() << "still running after 90 s:\n" << errors;
  EXPECT_EQ(status->code, 0) << errors;
  ASSERT_FALSE(page_environment.empty()) << "no web process seen below the application";
  EXPECT_NE(std::ranges::find(page_environment, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"), page_environment.end());
  EXPECT_NE(errors.find("[shell] the page paints on the CPU: "), std::string::npos) << errors;
}

TEST_F(ShellWindowTest, NativeFacilitiesAnswerThroughTheBridge) {
  auto session = open_session({{"WAYLAND_DISPLAY", ""}});  // key grabs need a plain X session
  wait_for_visible_window(session);
  const std::string bridge = "window.__VELMORRA_BRIDGE__";

  // A global shortcut: xdotool's F9 reaches the page as a press and a release.
  auto registered = must(session.run_async(
      settle("(window.__f9 = [], " + bridge + ".globalShortcut.register('F9', (s) => window.__f9.push(s)))")));
  ASSERT_EQ(registered, json({{"ok", nullptr}}));
  EXPECT_EQ(must(session.run_async(settle(bridge + ".globalShortcut.isRegistered('F9')"))), json({{"ok", true}}));
  ASSERT_EQ(std::system(("DISPLAY=" + desktop->display + " xdotool key F9").c_str()), 0);
  auto states = must(session.run_async(
      settle("new Promise((resolve) => { const t = setInterval(() => { if (window.__f9.length >= 2) {"
             " clearInterval(t); resolve(window.__f9); } }, 50); setTimeout(() => resolve(window.__f9), 20000); })")));
  EXPECT_EQ(states, json({{"ok", {"Pressed", "Released"}}}));
  EXPECT_EQ(must(session.run_async(settle(bridge + ".globalShortcut.unregisterAll()"))), json({{"ok", nullptr}}));

  // Protection: a protected text and back; an altered one is refused.
  auto stored =
      must(session.run_async(settle(bridge + ".protection.protect(JSON.stringify({refreshToken: 'r1-secret'}))")));
  ASSERT_TRUE(stored["ok"].is_string()) << stored;
  auto text = stored["ok"].get<std::string>();
  EXPECT_TRUE(text.starts_with("vmprot1:")) << text;
  EXPECT_EQ(text.find("r1-secret"), std::string::npos);
  EXPECT_EQ(must(session.run_async(settle(bridge + ".protection.unprotect('" + text + "')"))),
            json({{"ok", R"({"refreshToken":"r1-secret"})"}}));
  auto altered = text;
  altered[12] = altered[12] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(must(session.run_async(settle(bridge + ".protection.unprotect('" + altered + "')"))).contains("err"));

  // The updater without a configured public key refuses to check or install.
  EXPECT_EQ(must(session.run_async(settle(bridge + ".updater.check()"))),
            json({{"err", "the updater has no public key configured"}}));
  EXPECT_TRUE(must(session.run_async(settle(bridge + ".updater.downloadAndInstall(() => {})"))).contains("err"));
}

}  // namespace
}  // namespace quorvane::test
