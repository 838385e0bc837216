/*
 * Runs page expressions, saves screenshots, finds a display and plays speech through virtual audio
 * devices for the window tests. The suite setup stores the display in static members, and each
 * test's own setup then checks it before looking up the driver. Page helpers report failure by
 * throwing, while the screenshot and audio helpers record gtest failures.
 */
#include "window_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "own_x_server.hpp"

namespace quorvane::test {

namespace fs = std::filesystem;
using nlohmann::json;

json must(std::expected<json, std::string> value) {
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

// The expression is pasted into an arrow function inside a promise chain, so a synchronous throw
// and a rejection both arrive as `err`. It must be a single expression, and undefined comes back
// as null.
json page_value(WebDriverSession& session, const std::string& expression) {
  auto answer = must(session.run_async(
      "const done = arguments[arguments.length - 1];"
      "Promise.resolve().then(() => " +
      expression + ").then((v) => done({ok: v === undefined ? null : v}), (e) => done({err: String(e)}));"));
  if (answer.contains("err")) throw std::runtime_error(expression + ": " + answer["err"].get<std::string>());
  return answer["ok"];
}

fs::path screenshot_folder(const fs::path& app) {
  const char* out = std::getenv("QUORVANE_E2E_OUT");
  return out ? fs::path(out) : app.parent_path().parent_path() / "shell-e2e";
}

// A failed ASSERT only leaves this function; the caller runs on.
void save_screenshot(WebDriverSession& session, const fs::path& folder, const std::string& name) {
  auto png = session.screenshot();
  ASSERT_TRUE(png) << png.error();
  const fs::path shot = folder / (name + ".png");
  fs::create_directories(shot.parent_path());
  std::ofstream(shot, std::ios::binary) << *png;
  std::cout << "[ screenshot ] " << shot.string() << "\n";
}

WindowDisplay window_display() {
  WindowDisplay found;
  // An empty DISPLAY counts as unset.
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    found.display = d;
  } else if (auto program = find_on_path("Xvfb")) {
    if (auto server = quorvane::testing::start_own_x_server(*program, "1600x1000x24")) {
      found.display = server->display;
      found.xvfb = std::move(server->process);
    }
  }
  return found;
}

void WindowTest::SetUpTestSuite() {
  auto found = window_display();
  display_ = std::move(found.display);
  xvfb_ = std::move(found.xvfb);
}

void WindowTest::TearDownTestSuite() { xvfb_.reset(); }

void WindowTest::SetUp() {
  // The skips come before the driver assertion, so a machine without a display or audio server
  // skips instead of failing.
  if (display_.empty()) GTEST_SKIP() << "no display: DISPLAY is unset and Xvfb cannot start";
  if (!quorvane::testing::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  driver_ = find_on_path("WebKitWebDriver").value_or(fs::path());
  ASSERT_FALSE(driver_.empty()) << "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)";
}

CableRecording speak_through_cable(const quorvane::testing::PrivateSink& mic,
                                   const quorvane::testing::PrivateSink& cable, const fs::path& folder,
                                   const std::string& tag, double seconds, std::chrono::milliseconds after) {
  namespace qt = quorvane::testing;
  CableRecording result{qt::speech_like(seconds), {}};
  const fs::path played = folder / (tag + "-played.f32");
  const fs::path recorded = folder / (tag + "-recorded.f32");
  qt::write_raw_f32(played, result.speech);
  // The recorder starts first so the opening of the speech is not lost. `recorded` therefore has a
  // lead-in and is not aligned with `speech`: 2 s of speech with `after` at 500 ms gives roughly
  // 2.8 s.
  qt::Child recorder(qt::parecord_args(cable.monitor_name(), recorded, 1));
  EXPECT_TRUE(recorder.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  qt::Child player(qt::paplay_args(mic.sink_name(), played));
  EXPECT_TRUE(player.started());
  EXPECT_EQ(player.wait_for(std::chrono::seconds(60)), 0);  // a deadlock guard only
  std::this_thread::sleep_for(after);
  recorder.stop();
  result.recorded = qt::read_raw_f32(recorded);
  return result;
}

}  // namespace quorvane::test
