#include "window_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "own_x_server.hpp"

namespace quorvane::test {

namespace fs = std::filesystem;
using nlohmann::json;

json must(std::expected<json, std::string> value) {
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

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

}  // namespace quorvane::test
