#pragma once
// A small WebDriver client for the window tests: starts WebKitWebDriver on a
// free loopback port, opens one session on the application and runs scripts
// in its page. Test code only.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/child_process.hpp"

namespace quorvane::test {

// The full path of a program found on PATH; none when absent.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

class WebDriverSession {
 public:
  // Starts the driver with `env` added to ours and a session that launches
  // `app`. The error says what failed.
  static std::expected<WebDriverSession, std::string> open(const std::filesystem::path& driver,
                                                           const std::filesystem::path& app,
                                                           std::vector<std::pair<std::string, std::string>> env);
  WebDriverSession(WebDriverSession&&) = default;
  WebDriverSession& operator=(WebDriverSession&&) = default;
  ~WebDriverSession();

  // Runs `body` as an asynchronous script: its last argument is the callback
  // that ends it. Answers the script's value, or the driver's error.
  std::expected<nlohmann::json, std::string> run_async(const std::string& body);
  std::expected<std::string, std::string> url();
  // PNG bytes of the page.
  std::expected<std::string, std::string> screenshot();
  // Clicks the first element matching an XPath expression.
  std::expected<void, std::string> click_xpath(const std::string& xpath);

 private:
  WebDriverSession(platform::ChildProcess driver, int port) : driver_(std::move(driver)), port_(port) {}
  std::expected<nlohmann::json, std::string> request(const std::string& method, const std::string& path,
                                                     const nlohmann::json* body,
                                                     std::chrono::seconds timeout = std::chrono::seconds(120));
  platform::ChildProcess driver_;
  int port_ = 0;
  std::string session_;
};

// Polls `condition` (a page expression) every 100 ms for up to `seconds`;
// answers {met, value} with the last value of `report` (another page
// expression). Each script stays well inside the driver's 30 s script limit.
// Throws when the driver fails.
nlohmann::json wait_in_page(WebDriverSession& session, const std::string& condition, const std::string& report,
                            int seconds);

}  // namespace quorvane::test
