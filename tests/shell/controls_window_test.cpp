// The whole application under X with the private audio server: the Console's
// Volume acts on a built-in voice (the cable recorded at 0 dB and at -24 dB
// while Robot runs), and a script typed in Clips is still there after a visit
// to Settings. Screenshots go to $QUORVANE_E2E_OUT (else build/shell-e2e).
// Runs on $DISPLAY, else on an Xvfb of its own; skipped without either, and
// without the private audio server (PULSE_SERVER).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/child_process.hpp"
#include "pulse_test_support.hpp"
#include "webdriver_client.hpp"
#include "window_test_support.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
namespace qt = quorvane::testing;
using nlohmann::json;

const fs::path kApp = QUORVANE_APP_BINARY;

// Types into a field as the page hears typing: a new value, then an input event.
std::string typed(const std::string& selector, const std::string& value) {
  return "(() => { const el = document.querySelector(" + json(selector).dump() + "); el.value = " + json(value).dump() +
         "; el.dispatchEvent(new Event('input', {bubbles: true})); return null; })()";
}

class ControlsWindowTest : public WindowTest {
 protected:
  // The application on a fresh data folder, with no catalog.
  WebDriverSession open_app() {
    const char* path = std::getenv("PATH");
    auto session = WebDriverSession::open(driver_, kApp,
                                          {{"DISPLAY", display_},
                                           {"XDG_DATA_HOME", (data_.path() / "data").string()},
                                           {"VELMORRA_CATALOG_URL", ""},
                                           {"PATH", path ? path : "/usr/bin:/bin"}});
    if (!session) throw std::runtime_error(session.error());
    EXPECT_EQ(wait_in_page(*session, "!document.getElementById('qm-splash')", "null", 30)["met"], true);
    return std::move(*session);
  }

  qt::TempDir data_;
};

// Plays the same speech into the microphone while recording the cable; the
// recording's whole energy in dB. The recording starts before and ends after
// the speech, so it holds all of it and the silence around adds nothing.
double cable_energy_db(const qt::PrivateSink& mic, const qt::PrivateSink& cable, const fs::path& folder,
                       const std::string& tag) {
  // Two takes, their energies averaged: one take's level varies from run to
  // run by most of a decibel (24.5 to 25.4 dB seen at Volume 0).
  double energy = 0.0;
  for (const char* take : {"a", "b"}) {
    const auto heard = speak_through_cable(mic, cable, folder, tag + take, 4.0, std::chrono::milliseconds(800));
    for (float x : heard.recorded) energy += static_cast<double>(x) * x / 2.0;
  }
  return 10.0 * std::log10(energy + 1e-30);
}

TEST_F(ControlsWindowTest, VolumeMinus24DbOnRobotLowersTheCableBy24Db) {
  qt::PrivateSink mic("controls_mic_feed", 1, "Controls Mic Feed", true, "Controls Test Microphone");
  qt::PrivateSink cable("controls_cable", 2, "Controls Cable", false);
  ASSERT_TRUE(mic.ok() && cable.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fresh null sink takes a moment to wake

  auto session = open_app();
  // The user's earlier choices: this microphone and cable, the Robot voice.
  page_value(session, "(localStorage.setItem('velmorra.input.v1', JSON.stringify('pulse:" + mic.source_name() +
                          "')), localStorage.setItem('velmorra.output.v1', JSON.stringify('pulse:" + cable.sink_name() +
                          "')), localStorage.setItem('velmorra.selectedMod.v1', '\"vfx_robot\"'),"
                          " localStorage.setItem('velmorra.wizardComplete.v1', 'true'), setTimeout(() => "
                          "location.reload(), 200), null)");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto staged = wait_in_page(session, "document.querySelector('.qm-stage-name')?.textContent === 'Robot'",
                             "document.querySelector('.qm-stage-name')?.textContent ?? null", 30);
  ASSERT_EQ(staged["met"], true) << staged;

  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Start']"));
  auto running = wait_in_page(session, "document.querySelector('.qm-pill')?.textContent.includes('Running')",
                              "document.querySelector('.qm-pill')?.textContent ?? null", 60);
  ASSERT_EQ(running["met"], true) << running;
  // The reference is taken once the output has settled (the Console shows a
  // latency figure only then): speech played while a fresh output still
  // primes comes through in part and would make the drop look smaller.
  auto settled = wait_in_page(session, "document.querySelector('.qm-latency-value')?.textContent.endsWith(' ms')",
                              "document.querySelector('.qm-latency-value')?.textContent ?? null", 30);
  ASSERT_EQ(settled["met"], true) << settled;
  const double at_0_db = cable_energy_db(mic, cable, data_.path(), "robot-0db");

  page_value(session, typed("[data-slider='outputVolumeDb'] input", "-24"));
  auto moved = wait_in_page(
      session,
      "JSON.parse(localStorage.getItem('velmorra.voiceMods')).find((v) => v.id === 'vfx_robot').outputVolumeDb === -24"
      " && document.querySelector('.qm-pill')?.textContent.includes('Running')",
      "document.querySelector('[data-slider=\"outputVolumeDb\"] .qm-slider-readout')?.textContent ?? null", 20);
  ASSERT_EQ(moved["met"], true) << moved;
  save_screenshot(session, screenshot_folder(kApp), "robot-volume-minus-24");
  const double at_minus_24_db = cable_energy_db(mic, cable, data_.path(), "robot-minus24db");
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Stop']"));

  std::cout << "[ measure ] cable energy with Robot: " << at_0_db << " dB at Volume 0, " << at_minus_24_db
            << " dB at Volume -24, a drop of " << at_0_db - at_minus_24_db << " dB\n";
  EXPECT_NEAR(at_0_db - at_minus_24_db, 24.0, 1.0);
}

TEST_F(ControlsWindowTest, ATypedClipsScriptIsStillThereAfterAVisitToSettings) {
  auto session = open_app();
  page_value(session, "(localStorage.setItem('velmorra.wizardComplete.v1', 'true'), location.reload(), null)");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(wait_in_page(session, "!document.getElementById('qm-splash')", "null", 30)["met"], true);

  const std::string script = "Welcome back to the show.\nTonight: three new voices.";
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Clips']"));
  ASSERT_EQ(wait_in_page(session, "document.querySelector('.qm-script-box')", "null", 20)["met"], true);
  page_value(session, typed(".qm-script-box", script));
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Settings']"));
  ASSERT_EQ(wait_in_page(session, "!document.querySelector('.qm-script-box')", "null", 20)["met"], true);
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Clips']"));
  auto kept = wait_in_page(session, "document.querySelector('.qm-script-box')?.value === " + json(script).dump(),
                           "document.querySelector('.qm-script-box')?.value ?? null", 20);
  save_screenshot(session, screenshot_folder(kApp), "clips-script-kept");
  EXPECT_EQ(kept["met"], true) << kept;
}

}  // namespace
}  // namespace quorvane::test
