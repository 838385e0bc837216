#pragma once
// What the whole-application window tests share: page expressions through
// WebDriver, screenshots, and the X display they run on.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process/child_process.hpp"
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

}  // namespace quorvane::test
