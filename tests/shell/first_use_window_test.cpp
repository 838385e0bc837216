// The whole application under X with the private audio server, as a new user
// meets it: a fresh data folder in a build with no catalog and no update host
// opens without an error dialog or a banner; on a server without a cable,
// Install puts the cable in the pickers without a reload; and while the
// engine runs a built-in voice, a click on a voice that cannot run leaves
// that voice on the cable (measured against the raw microphone, beside a
// passthrough run) and Stop within reach. Screenshots go to $QUORVANE_E2E_OUT (else build/shell-e2e).
// Runs on $DISPLAY, else on an Xvfb of its own; skipped without either, and
// without the private audio server (PULSE_SERVER).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/child_process.hpp"
#include "pulse_test_support.hpp"
#include "shell/app_config.hpp"
#include "webdriver_client.hpp"
#include "window_test_support.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
namespace qt = quorvane::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const fs::path kApp = QUORVANE_APP_BINARY;

class FirstUseWindowTest : public WindowTest {
 protected:
  // The application on a fresh data folder, with no catalog whatever the build
  // says; `env` added (or replacing ours).
  WebDriverSession open_app(const fs::path& app = kApp, std::vector<std::pair<std::string, std::string>> env = {}) {
    const char* path = std::getenv("PATH");
    env.insert(env.begin(), {{"DISPLAY", display_},
                             {"XDG_DATA_HOME", (data_.path() / "data").string()},
                             {"VELMORRA_CATALOG_URL", ""},
                             {"PATH", path ? path : "/usr/bin:/bin"}});
    auto session = WebDriverSession::open(driver_, app, std::move(env));
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  qt::TempDir data_;
};

TEST_F(FirstUseWindowTest, AFreshStartShowsNoErrorDialogAndNoBanner) {
  if (shell::config::kUpdatesConfigured) GTEST_SKIP() << "this build has an update host: its check may show a banner";
  auto session = open_app();
  auto splash = wait_in_page(session, "!document.getElementById('qm-splash')", "null", 30);
  ASSERT_EQ(splash["met"], true) << "the page never came up";
  // Past the update check a configured build makes 6 s after mount.
  std::this_thread::sleep_for(std::chrono::seconds(8));

  const json shown =
      page_value(session,
                 "({setup: !!document.querySelector('.qm-setup'),"
                 " report: document.querySelector('.qm-report')?.textContent ?? null,"
                 " update: document.querySelector('.qm-update-banner')?.textContent ?? null,"
                 " cable: document.querySelector('.qm-cable-banner')?.textContent ?? null,"
                 " routing: document.querySelector('section[aria-label=\"Routing\"]')?.textContent ?? null,"
                 " tour: !!document.querySelector('[aria-label=\"Welcome tour\"]'),"
                 " footer: document.querySelector('.qm-footer span')?.textContent ?? null})");
  save_screenshot(session, screenshot_folder(kApp), "first-launch-welcome");
  EXPECT_EQ(shown["setup"], false) << "the starter set-up is up: " << shown;
  EXPECT_TRUE(shown["report"].is_null()) << shown;
  EXPECT_TRUE(shown["update"].is_null()) << shown;
  EXPECT_TRUE(shown["cable"].is_null()) << "the server has a cable: " << shown;
  // The first run plays into the recommended cable: nothing to warn about.
  EXPECT_TRUE(shown["routing"].is_null()) << shown;
  EXPECT_EQ(shown["tour"], true) << "the welcome tour follows the (silent) set-up";
  EXPECT_EQ(shown["footer"], "48 kHz · PulseAudio");

  ASSERT_TRUE(session.click_xpath("//button[@aria-label='Skip welcome tour']"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  save_screenshot(session, screenshot_folder(kApp), "first-launch-console");
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Settings']"));
  ASSERT_TRUE(session.click_xpath("//button[normalize-space()='Check now']"));
  auto told = wait_in_page(session, "document.body.textContent.includes('Updates are not configured in this build.')",
                           "null", 20);
  EXPECT_EQ(told["met"], true);
  EXPECT_EQ(page_value(session, "document.querySelector('.qm-update-banner')"), nullptr);
  EXPECT_EQ(page_value(session, "document.querySelector('.qm-report')"), nullptr);
}

// On an audio server without a cable (the user's home the test's folder):
// the banner's Install makes the cable, and once the probe finds it the
// pickers list it, without a reload, and it becomes the output (none was
// chosen).
TEST_F(FirstUseWindowTest, InstallFromTheBannerPutsTheCableInThePickersWithoutAReload) {
  qt::PrivateServer server(qt::kMicAndSpeakers);
  ASSERT_TRUE(server.ok());
  const fs::path home = data_.path() / "home";
  fs::create_directories(home);
  auto session = open_app(
      kApp,
      {{"PULSE_SERVER", server.address()}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}});
  ASSERT_EQ(wait_in_page(session, "!document.getElementById('qm-splash')", "null", 30)["met"], true);
  auto tour = wait_in_page(session, "document.querySelector('[aria-label=\"Skip welcome tour\"]')", "null", 30);
  if (tour["met"] == true) {
    ASSERT_TRUE(session.click_xpath("//button[@aria-label='Skip welcome tour']"));
  }
  auto banner = wait_in_page(session, "document.querySelector('.qm-cable-banner')",
                             "document.body.textContent.slice(0, 400)", 30);
  ASSERT_EQ(banner["met"], true) << "no cable on this server, so the banner asks to install one: " << banner;
  save_screenshot(session, screenshot_folder(kApp), "cable-missing-banner");
  const std::string output_labels =
      "[...document.querySelectorAll('[role=option]')].map((o) => o.querySelector('.qm-picker-label').textContent)";

  ASSERT_TRUE(
      session.click_xpath("//section[contains(@class, 'qm-cable-banner')]//button[normalize-space()='Install']"));
  // The first probe comes 3 s after the install; the banner then confirms it
  // in its own place.
  auto found = wait_in_page(session, "document.querySelector('.qm-cable-banner.is-installed')",
                            "document.querySelector('.qm-cable-banner')?.textContent ?? null", 60);
  ASSERT_EQ(found["met"], true) << found;
  auto chosen =
      wait_in_page(session, "JSON.parse(localStorage.getItem('velmorra.output.v1')) === 'pulse:velmorra_cable_input'",
                   "localStorage.getItem('velmorra.output.v1')", 30);
  EXPECT_EQ(chosen["met"], true) << "the new cable is the output: " << chosen;
  save_screenshot(session, screenshot_folder(kApp), "cable-installed-console");

  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Settings']"));
  ASSERT_TRUE(session.click_xpath("//button[@aria-label='Output (virtual cable)']"));
  auto listed =
      wait_in_page(session, output_labels + ".includes('CABLE Input (VB-Audio Virtual Cable)')", output_labels, 20);
  EXPECT_EQ(listed["met"], true) << listed;
  EXPECT_EQ(page_value(session,
                       "document.querySelector('[aria-label=\"Output (virtual cable)\"] .qm-picker-label')"
                       ".textContent"),
            "CABLE Input (VB-Audio Virtual Cable)");
  save_screenshot(session, screenshot_folder(kApp), "cable-installed-output-picker");
  EXPECT_TRUE(fs::exists(home / ".config/pulse/default.pa")) << "the cable is kept in the test's own home";
}

// Plays speech into the private microphone while recording the private
// cable; the recording's correlation with the speech.
qt::ChunkedCorrelation cable_carries(const qt::PrivateSink& mic, const qt::PrivateSink& cable, const fs::path& folder,
                                     const std::string& tag) {
  const auto heard = speak_through_cable(mic, cable, folder, tag, 4.0, std::chrono::milliseconds(800));
  return qt::chunked_correlation(heard.speech, heard.recorded, 48000);
}

TEST_F(FirstUseWindowTest, AClickOnAVoiceThatCannotRunLeavesTheRunningVoiceOnTheCable) {
  qt::PrivateSink mic("first_use_mic_feed", 1, "First Use Mic Feed", true, "First Use Test Microphone");
  qt::PrivateSink cable("first_use_cable", 2, "First Use Cable", false);
  ASSERT_TRUE(mic.ok() && cable.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fresh null sink takes a moment to wake

  // A copy of the application with a file under the voice-conversion
  // program's name beside it, so the voices it runs count as part of the
  // build and Vex, whose files never came (no catalog), is "unsupported".
  const fs::path app = data_.path() / "app" / "quorvane";
  fs::create_directories(app.parent_path());
  fs::copy_file(kApp, app);
  std::ofstream(app.parent_path() / "velmorra_rvc_sidecar") << "#!/bin/sh\nexit 1\n";
  fs::permissions(app.parent_path() / "velmorra_rvc_sidecar", fs::perms::owner_all);

  auto session = open_app(app);
  ASSERT_EQ(wait_in_page(session, "!document.getElementById('qm-splash')", "null", 30)["met"], true);
  // The user's earlier choices: this microphone and cable, the demon voice.
  page_value(session, "(localStorage.setItem('velmorra.input.v1', JSON.stringify('pulse:" + mic.source_name() +
                          "')), localStorage.setItem('velmorra.output.v1', JSON.stringify('pulse:" + cable.sink_name() +
                          "')), localStorage.setItem('velmorra.selectedMod.v1', '\"vfx_demon\"'),"
                          " localStorage.setItem('velmorra.wizardComplete.v1', 'true'), setTimeout(() => "
                          "location.reload(), 200), null)");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto staged = wait_in_page(session, "document.querySelector('.qm-stage-name')?.textContent === 'Demon'",
                             "document.querySelector('.qm-stage-name')?.textContent ?? null", 30);
  ASSERT_EQ(staged["met"], true) << staged;
  // Vex is a built-in voice whose files never came (no catalog): unsupported.
  auto unsupported = wait_in_page(
      session, "document.querySelector('.qm-tile[data-voice-id=\"vex\"] .qm-tile-sub')?.textContent === 'unsupported'",
      "document.querySelector('.qm-tile[data-voice-id=\"vex\"] .qm-tile-sub')?.textContent ?? null", 30);
  ASSERT_EQ(unsupported["met"], true) << unsupported;

  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Start']"));
  auto running = wait_in_page(session, "document.querySelector('.qm-pill')?.textContent.includes('Running')",
                              "document.querySelector('.qm-pill')?.textContent ?? null", 60);
  ASSERT_EQ(running["met"], true) << running;

  ASSERT_TRUE(session.click_xpath("//div[@data-voice-id='vex']/button[contains(@class, 'qm-tile-main')]"));
  auto notice = wait_in_page(session, "document.querySelector('.qm-voice-notice')",
                             "document.querySelector('.qm-voice-notice')?.textContent ?? null", 20);
  EXPECT_EQ(notice["met"], true) << notice;
  save_screenshot(session, screenshot_folder(kApp), "unsupported-voice-click-while-running");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a restart, had one been asked for, would be under way

  const json after = page_value(
      session,
      "({selected: localStorage.getItem('velmorra.selectedMod.v1'),"
      " stage: document.querySelector('.qm-stage-name')?.textContent ?? null,"
      " headerStop: [...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === "
      "'Stop')?.disabled ?? null,"
      " consoleStop: document.querySelector('[aria-label=\"Stop engine\"].qm-transport-btn')?.disabled ?? null})");
  EXPECT_EQ(after["selected"], "\"vfx_demon\"");
  EXPECT_EQ(after["stage"], "Demon");
  EXPECT_EQ(after["headerStop"], false) << "Stop is within reach in the header";
  EXPECT_EQ(after["consoleStop"], false) << "and on the Console";
  const auto demon = cable_carries(mic, cable, data_.path(), "demon");
  // The state also carries the measured latency once both devices have told theirs.
  EXPECT_EQ(page_value(session, "window.__VELMORRA_BRIDGE__.invoke('get_runtime_state', {})")["kind"], "running");

  // The same path without a voice, for comparison: the raw microphone.
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Stop']"));
  ASSERT_EQ(
      wait_in_page(session, "document.querySelector('.qm-pill')?.textContent.includes('Idle')", "null", 60)["met"],
      true);
  page_value(session, "window.__VELMORRA_BRIDGE__.invoke('set_voice_mod', {voiceModId: null})");
  page_value(session, "window.__VELMORRA_BRIDGE__.invoke('start_engine', {})");
  const auto passthrough = cable_carries(mic, cable, data_.path(), "passthrough");
  page_value(session, "window.__VELMORRA_BRIDGE__.invoke('stop_engine', {})");

  std::cout << "[ measure ] correlation with the raw microphone: demon " << demon.median_peak << " over "
            << demon.chunks << " pieces, passthrough " << passthrough.median_peak << " over " << passthrough.chunks
            << " pieces\n";
  ASSERT_GT(passthrough.chunks, 10u);
  EXPECT_GT(passthrough.median_peak, 0.8) << "the comparison run carried the microphone";
  // The pitch-dropped voice still follows the speech a little (about 0.4);
  // the raw microphone would match as the passthrough run does.
  EXPECT_LT(demon.median_peak, 0.6 * passthrough.median_peak) << "the cable kept the demon voice";
}

}  // namespace
}  // namespace quorvane::test
