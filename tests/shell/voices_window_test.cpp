// The whole application under X, driven through WebKitWebDriver, against a
// loopback voice catalog and the scripted clip worker: a starter voice whose
// id is a built-in record downloads at launch, is registered and turns from
// "unsupported" to selectable in the Library; a clip made in it plays.
// Runs on $DISPLAY, else on an Xvfb of its own; skipped when neither exists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "loopback_http_server.hpp"
#include "platform/net/sha256.hpp"
#include "platform/process/child_process.hpp"
#include "webdriver_client.hpp"
#include "window_test_support.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Both paths are fixed at build time by macros. The test copies the files into its own folder and
// starts the copy there.
const fs::path kApp = QUORVANE_APP_BINARY;
const fs::path kClipWorker = FAKE_CLIP_WORKER_PATH;

// Hashes bytes still held in memory, so the digest in the catalog comes from the very string that
// is written for the server.
std::string sha256_hex(const std::string& bytes) {
  platform::net::Sha256 sha;
  sha.update(std::string_view(bytes));
  return sha.finish_hex();
}

// Fills a string from a xorshift generator: the same size and seed give the same bytes on every
// run. The + 1 keeps seed 0 from starting at state 0, which the shifts could never leave.
std::string bytes_of(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

// The stream is a temporary, so it is flushed and closed when the statement ends. On return the
// server can already hand out the whole file.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs a statement for its effect, passed without its closing semicolon. done(null) follows as
// soon as the statement returns, so whatever the page does later in response has to be awaited
// with wait_in_page.
void run(WebDriverSession& session, const std::string& statement) {
  must(session.run_async("const done = arguments[arguments.length - 1];" + statement + "; done(null);"));
}

TEST(VoicesWindowTest, StarterVoiceDownloadsIsRegisteredBecomesSelectableAndSpeaksAClip) {
  const WindowDisplay found = window_display();
  const std::string& display = found.display;
  if (display.empty()) GTEST_SKIP() << "no display: DISPLAY is unset and Xvfb cannot start";
  // A missing display skips the test, but a missing driver fails it.
  auto driver = find_on_path("WebKitWebDriver");
  ASSERT_TRUE(driver) << "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)";

  // Locals are destroyed in reverse order: the session ends first, then the server, then root,
  // whose folders both of them use.
  TempDir root;
  // The clip worker is found beside the application's own executable.
  const fs::path app = root.path() / "app" / "quorvane";
  fs::create_directories(app.parent_path());
  fs::copy_file(kApp, app);
  // The scripted worker is copied under this name into the folder of the copied application, which
  // leaves the build's own folder untouched.
  fs::copy_file(kClipWorker, app.parent_path() / "velmorra_rvc_sidecar");

  const fs::path www = root.path() / "www";
  fs::create_directories(www);
  LoopbackHttpServer server(www);
  // Different seeds and sizes (524288 and 65536 bytes) give the two files different digests, so
  // one cannot pass for the other.
  const std::string model = bytes_of(512 * 1024, 1);
  const std::string index = bytes_of(64 * 1024, 2);
  write_file(www / "vex" / "net_g.onnx", model);
  write_file(www / "vex" / "index.faiss", index);
  // held back until the test has seen the voice before it is on disk
  const json catalog = {{"version", 1},
                        {"updatedAt", "2026-12-01T00:00:00Z"},
                        {"voices", json::array({{{"id", "vex"},
                                                 {"name", "Vex"},
                                                 {"description", "Otherworldly visitor with a calm, curious tone."},
                                                 {"category", "Character"},
                                                 {"tier", "starter"},
                                                 {"files", json::array({
                                                               {{"kind", "net_g"},
                                                                {"url", server.url("vex/net_g.onnx?hold=release-vex")},
                                                                {"size", model.size()},
                                                                {"sha256", sha256_hex(model)}},
                                                               {{"kind", "index"},
                                                                {"url", server.url("vex/index.faiss")},
                                                                {"size", index.size()},
                                                                {"sha256", sha256_hex(index)}},
                                                           })}}})}};
  // The catalog has to be in place before the session opens, because the application is given its
  // address at launch.
  write_file(www / "catalog.json", catalog.dump());

  const fs::path worker_log = root.path() / "worker.log";
  // getenv may return null, which must not reach a std::string, hence the fallback list of
  // folders.
  const char* path = std::getenv("PATH");
  // The driver gets this environment and starts the application with it. XDG_DATA_HOME moves the
  // application's data under root, where the test later looks for the model, and "result-wav 1500"
  // sets the clip length checked further down.
  auto session = WebDriverSession::open(
      *driver, app,
      {{"DISPLAY", display},
       {"XDG_DATA_HOME", (root.path() / "data").string()},
       {"PATH", path ? path : "/usr/bin:/bin"},
       {"VELMORRA_CATALOG_URL", server.url("catalog.json")},
       {"FAKE_CLIP_WORKER_SCRIPT", "ready\nread-request\nprogress synthesizing 0.5\nresult-wav 1500\nrepeat\n"},
       {"FAKE_CLIP_WORKER_LOG", worker_log.string()}});
  ASSERT_TRUE(session) << session.error();

  // Before its files arrive the built-in record shows as unsupported; then the
  // set-up dialog downloads it, registers it and the tile becomes selectable.
  const std::string sub = "document.querySelector('.qm-tile[data-voice-id=\"vex\"] .qm-tile-sub')";
  // This state can be observed reliably only while the model is held back, so the check has to
  // come before release-vex is written.
  auto before = wait_in_page(*session, sub + ".textContent === 'unsupported'", sub + ".textContent", 30);
  EXPECT_EQ(before["met"], true) << before;
  auto dialog =
      wait_in_page(*session, "document.querySelector('[aria-label=\"Setting up your voices\"] .qm-setup-row')",
                   "document.querySelector('.qm-setup-row .qm-setup-name').textContent", 30);
  // Only the value is checked: if the dialog never shows, the report is an error text or another
  // name and the comparison fails.
  EXPECT_EQ(dialog["value"], "Vex") << dialog;
  // The hold parameter in the model's address names this file. Creating it lets the download go
  // on.
  write_file(www / "release-vex", "");
  // The tile now shows the catalog's category in lower case. The longer limit covers the download
  // and the registration together.
  auto after = wait_in_page(*session, sub + ".textContent === 'character'", sub + ".textContent", 90);
  ASSERT_EQ(after["met"], true) << "the tile never became selectable: " << after;
  EXPECT_TRUE(fs::is_regular_file(root.path() / "data" / "com.quorvane.desktop" / "voicemods" / "vex" / "net_g.onnx"));

  // the dialog closes itself after the last download; the welcome tour follows it
  auto closed = wait_in_page(
      *session, "!document.querySelector('.qm-setup') && document.querySelector('[aria-label=\"Welcome tour\"]')",
      "document.querySelector('.qm-setup')?.textContent ?? null", 30);
  ASSERT_EQ(closed["met"], true) << closed;
  // click() called from script does not care whether something covers the element, so the tour is
  // dismissed explicitly rather than left open over the page.
  run(*session, "document.querySelector('[aria-label=\"Skip welcome tour\"]').click()");
  run(*session, "document.querySelector('.qm-tile[data-voice-id=\"vex\"] .qm-tile-main').click()");
  // The stored value is JSON, so the quotes are part of it: the text is "vex" with quotes, not
  // bare vex.
  auto selected = wait_in_page(*session, "localStorage.getItem('velmorra.selectedMod.v1') === '\"vex\"'",
                               "localStorage.getItem('velmorra.selectedMod.v1')", 30);
  EXPECT_EQ(selected["met"], true) << selected;

  run(*session, "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Clips').click()");
  // Shows that the choice made in the Library reached the Clips view. The test stops here
  // otherwise, since a clip in another voice would prove nothing.
  auto target = wait_in_page(*session, "document.querySelector('.qm-chip-target .qm-chip-value').textContent === 'Vex'",
                             "document.querySelector('.qm-chip-target .qm-chip-value')?.textContent", 30);
  ASSERT_EQ(target["met"], true) << target;
  // Assigning value from script fires no event, so the input event is sent by hand. It bubbles so
  // that listeners higher in the tree hear it too.
  run(*session,
      "const box = document.querySelector('.qm-script-box'); box.value = 'Greetings from very far away.';"
      "box.dispatchEvent(new Event('input', {bubbles: true}))");
  // The click comes 100 ms after run has returned, which leaves the page time to take in the text.
  // The wait below covers the delay.
  run(*session, "setTimeout(() => document.querySelector('.qm-generate').click(), 100)");

  // Without a player the duration is undefined, and before the metadata loads it is NaN; neither
  // is greater than 0. The report is a pair: the error text at index 0, the duration at index 1.
  auto player = wait_in_page(*session, "document.querySelector('.qm-studio-player audio')?.duration > 0",
                             "[document.querySelector('.qm-studio-error-text')?.textContent ?? null,"
                             " document.querySelector('.qm-studio-player audio')?.duration ?? null]",
                             90);
  ASSERT_EQ(player["met"], true) << "no playable clip: " << player;
  // The worker was scripted for 1500 ms, so anything from 1.45 to 1.55 seconds passes.
  EXPECT_NEAR(player["value"][1].get<double>(), 1.5, 0.05);
  // The condition "true" holds at the first poll, so this simply reads the text. rfind with
  // position 0 tests for a prefix: 1.5 seconds is shown as 0:01, and more text may follow.
  auto title =
      wait_in_page(*session, "true", "document.querySelector('.qm-clip-row.is-current .qm-clip-meta').textContent", 1);
  EXPECT_EQ(title["value"].get<std::string>().rfind("Vex · 0:01 · just now", 0), 0u) << title;

  run(*session, "document.querySelector('.qm-play-btn').click()");
  // A position that moves past 0.05 seconds shows that audio is really advancing, not just that
  // the button was pressed.
  auto played = wait_in_page(*session, "document.querySelector('.qm-studio-player audio').currentTime > 0.05",
                             "document.querySelector('.qm-studio-player audio').currentTime", 30);
  EXPECT_EQ(played["met"], true) << "the clip did not play: " << played;

  // Read only after the clip has arrived, when the worker has already handled the request. The
  // voice's id must appear somewhere in its log.
  std::ifstream log(worker_log);
  std::stringstream requests;
  requests << log.rdbuf();
  EXPECT_NE(requests.str().find("vex"), std::string::npos) << requests.str();

  // The result is dropped on purpose: a missing button does not fail the test, though a driver
  // error still throws.
  wait_in_page(*session, "document.querySelector('.qm-generate')", "null", 10);
  auto png = session->screenshot();
  ASSERT_TRUE(png) << png.error();
  // QUORVANE_E2E_OUT chooses the folder for the picture; when unset it goes to the current one.
  const char* out = std::getenv("QUORVANE_E2E_OUT");
  fs::path shot = fs::path(out ? out : ".") / "studio-real-app.png";
  fs::create_directories(shot.parent_path());
  std::ofstream(shot, std::ios::binary) << *png;
}

}  // namespace
}  // namespace quorvane::test
