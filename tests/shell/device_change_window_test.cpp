// The whole application under X on a private audio server of the test's own,
// while devices change under a running engine: the cable removed from the
// server is said plainly, with Install offered and no restart attempted, and
// the pickers follow the server at once; a new output picked while the voice
// runs carries the voice from then on (recorded on every sink), and Listen In
// plays on. Screenshots go to $QUORVANE_E2E_OUT (else build/shell-e2e).
// Runs on $DISPLAY, else on an Xvfb of its own; skipped without either, and
// without the private audio server (PULSE_SERVER).
#include <gtest/gtest.h>

#include <algorithm>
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

const std::string kCableSink =
    "module-null-sink sink_name=velmorra_cable_input format=float32le rate=48000 channels=2 "
    "sink_properties='device.description=\"CABLE Input (VB-Audio Virtual Cable)\"'";
const std::string kCableSource =
    "module-remap-source source_name=velmorra_cable_output master=velmorra_cable_input.monitor "
    "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\"'";
const std::string kCableLabel = "CABLE Input (VB-Audio Virtual Cable)";

// paplay and parecord against `server` rather than the fixture's.
std::vector<std::string> on_server(std::vector<std::string> args, const std::string& server) {
  args.insert(args.begin() + 1, "--server=" + server);
  return args;
}

double peak_of(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::abs(v));
  return peak;
}

double rms_dbfs(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  if (x.empty() || sum == 0.0) return -240.0;
  return 10.0 * std::log10(sum / static_cast<double>(x.size()));
}

// Plays speech into the server's microphone while recording each of `sinks`;
// the recordings, in the order of `sinks`.
std::vector<std::vector<float>> record_while_speaking(const qt::PrivateServer& server,
                                                      const std::vector<std::string>& sinks, const fs::path& folder,
                                                      const std::string& tag) {
  const fs::path played = folder / (tag + "-played.f32");
  qt::write_raw_f32(played, qt::speech_like(3.0));
  std::vector<std::unique_ptr<qt::Child>> recorders;
  for (const auto& sink : sinks) {
    std::string file = tag;
    file += "-";
    file += sink;
    file += ".f32";
    const fs::path recorded = folder / file;
    recorders.push_back(
        std::make_unique<qt::Child>(on_server(qt::parecord_args(sink + ".monitor", recorded, 1), server.address())));
    EXPECT_TRUE(recorders.back()->started());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  qt::Child player(on_server(qt::paplay_args("mic_feed", played), server.address()));
  EXPECT_TRUE(player.started());
  EXPECT_EQ(player.wait_for(std::chrono::seconds(60)), 0);  // a deadlock guard only
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::vector<std::vector<float>> recorded;
  for (size_t i = 0; i < sinks.size(); ++i) {
    recorders[i]->stop();
    recorded.push_back(qt::read_raw_f32(folder / (tag + "-" + sinks[i] + ".f32")));
  }
  return recorded;
}

class DeviceChangeWindowTest : public WindowTest {
 protected:
  // The application on `server`, a fresh data folder and a home of its own
  // (the cable's Install writes the server configuration there); with
  // `quick_supervisor`, the supervisor restarts a run whose blocks stopped
  // for a second (after 3 s of start-up), so a restart it should not attempt
  // shows within seconds.
  WebDriverSession open_app(const qt::PrivateServer& server, bool quick_supervisor = false) {
    const fs::path home = data_.path() / "home";
    fs::create_directories(home);
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> env{
        {"DISPLAY", display_},
        {"XDG_DATA_HOME", (data_.path() / "data").string()},
        {"VELMORRA_CATALOG_URL", ""},
        {"PATH", path ? path : "/usr/bin:/bin"},
        {"PULSE_SERVER", server.address()},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
    };
    if (quick_supervisor) {
      env.emplace_back("QUORVANE_SUPERVISOR_HANG_MS", "1000");
      env.emplace_back("QUORVANE_SUPERVISOR_STARTUP_GRACE_MS", "3000");
    }
    auto session = WebDriverSession::open(driver_, kApp, std::move(env));
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  // The page with the user's earlier choices stored: these devices (none:
  // the first-run choice) and the Robot voice, the tour seen.
  void stage(WebDriverSession& session, const std::string& input, const std::string& output) {
    ASSERT_EQ(wait_in_page(session, "!document.getElementById('qm-splash')", "null", 30)["met"], true);
    std::string store =
        "localStorage.setItem('velmorra.selectedMod.v1', '\"vfx_robot\"'),"
        " localStorage.setItem('velmorra.wizardComplete.v1', 'true'),";
    if (!input.empty()) store += " localStorage.setItem('velmorra.input.v1', JSON.stringify('" + input + "')),";
    if (!output.empty()) store += " localStorage.setItem('velmorra.output.v1', JSON.stringify('" + output + "')),";
    page_value(session, "(" + store + " setTimeout(() => location.reload(), 200), null)");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto staged = wait_in_page(session, "document.querySelector('.qm-stage-name')?.textContent === 'Robot'",
                               "document.querySelector('.qm-stage-name')?.textContent ?? null", 30);
    ASSERT_EQ(staged["met"], true) << staged;
  }

  void start_engine(WebDriverSession& session) {
    ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Start']"));
    auto running = wait_in_page(session, "document.querySelector('.qm-pill')?.textContent.includes('Running')",
                                "document.body.textContent.slice(0, 300)", 60);
    ASSERT_EQ(running["met"], true) << running;
  }

  qt::TempDir data_;
};

const std::string kShowOutputPicker =
    "(document.querySelector('button[aria-label=\"Output (virtual cable)\"]').scrollIntoView({block: 'center'}), null)";
const std::string kOutputLabels =
    "[...document.querySelectorAll('[role=option]')].map((o) => o.querySelector('.qm-picker-label').textContent)";

TEST_F(DeviceChangeWindowTest, TheCableRemovedWhileRunningIsSaidPlainlyWithInstallOffered) {
  qt::PrivateServer server(qt::kMicAndSpeakers);
  ASSERT_TRUE(server.ok());
  const int cable = server.load_module(kCableSink);
  ASSERT_GE(cable, 0);
  ASSERT_GE(server.load_module(kCableSource), 0);

  // The user talks all along, so the engine's blocks never stop by themselves.
  const fs::path talk = data_.path() / "talk.f32";
  qt::write_raw_f32(talk, qt::speech_like(90.0));
  qt::Child talking(on_server(qt::paplay_args("mic_feed", talk), server.address()));
  ASSERT_TRUE(talking.started());

  auto session = open_app(server, /*quick_supervisor=*/true);
  stage(session, "", "");  // the first run takes the microphone and the cable
  ASSERT_EQ(page_value(session, "localStorage.getItem('velmorra.output.v1')"), "\"pulse:velmorra_cable_input\"");
  start_engine(session);
  // Past the start-up grace, with the voice on the cable: a run the supervisor watches.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_TRUE(page_value(session, "document.querySelector('.qm-pill')?.textContent.includes('Running')"));
  ASSERT_TRUE(page_value(session, "document.querySelector('.qm-report') === null"));

  // The user removes the cable from the server (its recording side goes with it).
  ASSERT_EQ(server.pactl("unload-module " + std::to_string(cable)).status, 0);
  auto told =
      wait_in_page(session, "document.querySelector('.qm-report')?.textContent.includes('virtual cable')",
                   "document.querySelector('.qm-report')?.textContent ?? document.body.textContent.slice(0,300)", 30);
  ASSERT_EQ(told["met"], true) << told;
  // Long past the supervisor's 1 s: a restart, had one been tried, would show.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const json report = page_value(session,
                                 "({text: document.querySelector('.qm-report')?.textContent ?? null,"
                                 " buttons: [...document.querySelectorAll('.qm-report button')].map((b) => "
                                 "b.textContent.trim()),"
                                 " banner: document.querySelector('.qm-cable-banner')?.textContent ?? null,"
                                 " install: !!document.querySelector('.qm-cable-banner button.qm-btn-accent'),"
                                 " pill: document.querySelector('.qm-pill')?.textContent ?? null})");
  save_screenshot(session, screenshot_folder(kApp), "cable-removed-message");
  const std::string text = report["text"].is_string() ? report["text"].get<std::string>() : "";
  EXPECT_NE(text.find("The virtual cable “" + kCableLabel +
                      "” is gone from the audio server. Install the cable "
                      "again, then press Start."),
            std::string::npos)
      << report;
  EXPECT_EQ(text.find("hang"), std::string::npos) << report;
  EXPECT_EQ(text.find("recovery"), std::string::npos) << "no restart was attempted: " << report;
  const auto& buttons = report["buttons"];
  EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "Try again"), buttons.end())
      << "trying again cannot bring the cable back: " << report;
  EXPECT_FALSE(report["banner"].is_null()) << "the Console offers to install the cable at once: " << report;
  EXPECT_EQ(report["install"], true) << report;
  const json state = page_value(session, "window.__VELMORRA_BRIDGE__.invoke('get_runtime_state', {})");
  EXPECT_EQ(state["kind"], "failed") << state;
  EXPECT_EQ(state["lostDevice"]["role"], "output") << state;

  ASSERT_TRUE(session.click_xpath("//div[contains(@class, 'qm-report')]//button[normalize-space()='Dismiss']"));
  save_screenshot(session, screenshot_folder(kApp), "cable-removed-console");

  // The pickers list what the server has now.
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Settings']"));
  page_value(session, kShowOutputPicker);
  ASSERT_TRUE(session.click_xpath("//button[@aria-label='Output (virtual cable)']"));
  const json listed = page_value(session, kOutputLabels);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), kCableLabel), listed.end()) << listed;
  EXPECT_FALSE(page_value(session,
                          "[...document.querySelectorAll('[role=option]')].some((o) => "
                          "o.textContent.includes('Active'))"))
      << "no device that is gone reads Active";
  save_screenshot(session, screenshot_folder(kApp), "cable-removed-output-picker");
  ASSERT_TRUE(session.click_xpath("//button[@aria-label='Output (virtual cable)']"));

  // Install the cable again, then Start: the voice runs on it.
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Console']"));
  ASSERT_TRUE(
      session.click_xpath("//section[contains(@class, 'qm-cable-banner')]//button[normalize-space()='Install']"));
  auto back = wait_in_page(session, "!document.querySelector('.qm-cable-banner')", "null", 60);
  ASSERT_EQ(back["met"], true);
  start_engine(session);
  EXPECT_EQ(page_value(session, "window.__VELMORRA_BRIDGE__.invoke('get_routing_status', {})")["outputDeviceId"],
            "pulse:velmorra_cable_input");
  save_screenshot(session, screenshot_folder(kApp), "cable-installed-again-running");
}

TEST_F(DeviceChangeWindowTest, AnOutputPickedWhileRunningCarriesTheVoiceAndListenInPlaysOn) {
  qt::PrivateServer server(qt::kMicAndSpeakers);
  ASSERT_TRUE(server.ok());
  ASSERT_GE(server.load_module(kCableSink), 0);
  ASSERT_GE(server.load_module("module-null-sink sink_name=second_output format=float32le rate=48000 channels=2 "
                               "sink_properties='device.description=\"Second Output\"'"),
            0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fresh null sink takes a moment to wake

  auto session = open_app(server);
  stage(session, "pulse:mic", "pulse:velmorra_cable_input");
  start_engine(session);
  // Listen In on the server's default output, the speakers.
  ASSERT_TRUE(session.click_xpath("//button[contains(@class, 'qm-stage-btn') and normalize-space()='Listen In']"));
  auto listening = wait_in_page(session,
                                "[...document.querySelectorAll('.qm-stage-btn')].some((b) => "
                                "b.textContent.trim() === 'Listening')",
                                "null", 30);
  ASSERT_EQ(listening["met"], true);

  const std::vector<std::string> sinks{"velmorra_cable_input", "second_output", "speakers"};
  const auto before = record_while_speaking(server, sinks, data_.path(), "before");

  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Settings']"));
  page_value(session, kShowOutputPicker);
  ASSERT_TRUE(session.click_xpath("//button[@aria-label='Output (virtual cable)']"));
  ASSERT_TRUE(session.click_xpath(
      "//ul[@aria-label='Output (virtual cable)']/li[.//span[contains(@class, 'qm-picker-label') and "
      "normalize-space()='Second Output']]"));
  auto moved = wait_in_page(session,
                            "window.__VELMORRA_BRIDGE__.invoke('get_routing_status', {}).then((s) => "
                            "s.outputDeviceId === 'pulse:second_output')",
                            "null", 30);
  ASSERT_EQ(moved["met"], true);
  save_screenshot(session, screenshot_folder(kApp), "output-changed-while-running-settings");
  ASSERT_TRUE(session.click_xpath("//header//button[normalize-space()='Console']"));
  page_value(session, "(document.querySelector('.qm-stage')?.scrollIntoView({block: 'start'}), null)");
  const auto after = record_while_speaking(server, sinks, data_.path(), "after");
  const json shown = page_value(session,
                                "({pill: document.querySelector('.qm-pill')?.textContent ?? null,"
                                " listenIn: [...document.querySelectorAll('.qm-stage-btn')].map((b) => "
                                "b.textContent.trim()),"
                                " report: document.querySelector('.qm-report')?.textContent ?? null})");
  save_screenshot(session, screenshot_folder(kApp), "output-changed-while-running-console");

  std::cout << "[ measure ] before the change: cable " << rms_dbfs(before[0]) << " dBFS, second output "
            << rms_dbfs(before[1]) << " dBFS, speakers (Listen In) " << rms_dbfs(before[2]) << " dBFS; after: cable "
            << rms_dbfs(after[0]) << " dBFS, second output " << rms_dbfs(after[1]) << " dBFS, speakers "
            << rms_dbfs(after[2]) << " dBFS\n";
  EXPECT_GT(rms_dbfs(before[0]), -45.0) << "the cable carried the voice";
  EXPECT_LT(peak_of(before[1]), 1e-4) << "the second output was silent";
  EXPECT_GT(rms_dbfs(after[1]), -45.0) << "the new output carries the voice";
  EXPECT_LT(peak_of(after[0]), 1e-4) << "the old output is silent";
  EXPECT_GT(rms_dbfs(after[2]), -45.0) << "Listen In plays on";
  EXPECT_TRUE(shown["pill"].get<std::string>().find("Running") != std::string::npos) << shown;
  const auto& buttons = shown["listenIn"];
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Listening"), buttons.end()) << shown;
  EXPECT_TRUE(shown["report"].is_null()) << shown;
}

}  // namespace
}  // namespace quorvane::test
