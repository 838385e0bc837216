#pragma once
// What the whole-application window tests share: page expressions through
// WebDriver, screenshots, and the X display they run on.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

#include "platform/process/child_process.hpp"
#include "pulse_test_support.hpp"
#include "webdriver_client.hpp"

namespace quorvane::test {

// The value, or an exception with the error's text.
nlohmann::json must(std::expected<nlohmann::json, std::string> value);

// The value of a page expression, awaited when it is a promise; a rejected
// one throws with its text.
nlohmann::json page_value(WebDriverSession& session, const std::string& expression);

// Where screenshots go: QUORVANE_E2E_OUT, else shell-e2e in the build tree
// of `app` (the application binary, in its bin folder).
std::filesystem::path screenshot_folder(const std::filesystem::path& app);

// Saves the window as `name`.png in `folder` and prints where.
void save_screenshot(WebDriverSession& session, const std::filesystem::path& folder, const std::string& name);

// The display the tests use: DISPLAY when set, else an Xvfb of their own
// (1600 by 1000), which lives as long as `xvfb`; empty when neither.
struct WindowDisplay {
  std::string display;
  std::optional<platform::ChildProcess> xvfb;
};
WindowDisplay window_display();

// A suite of whole-application tests: the display is found (or Xvfb
// started) once per suite; each test skips without a display or a private
// audio server and needs WebKitWebDriver.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static inline std::string display_;
  static inline std::optional<platform::ChildProcess> xvfb_;
  std::filesystem::path driver_;
};

// `seconds` of speech played into `mic` while `cable`'s monitor is recorded
// (one channel), from 300 ms before until `after` past its end, through
// files named by `tag` in `folder`.
struct CableRecording {
  std::vector<float> speech;
  std::vector<float> recorded;
};
CableRecording speak_through_cable(const quorvane::testing::PrivateSink& mic,
                                   const quorvane::testing::PrivateSink& cable, const std::filesystem::path& folder,
                                   const std::string& tag, double seconds, std::chrono::milliseconds after);

}  // namespace quorvane::test
