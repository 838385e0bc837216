/*
 * Gives the sidecar tests a scriptable child to run and ways to watch it from outside. A test
 * first puts the child's executable in place, then sets its options in an environment variable
 * that lasts as long as the guard object, and only then starts the engine code that spawns it.
 * What the child did is read back from files in a temporary folder, from /proc by process id, or
 * from messages compared with a pattern. The /proc waits poll every 10 ms and give up at a
 * deadline.
 */
#include "sidecar_test_support.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/diag.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine::testing {

namespace fs = std::filesystem;

void install_test_sidecar_as_rvc() {
  auto dir = platform::executable_dir();
  if (!dir) throw std::runtime_error(dir.error().text);
  fs::path target = *dir / "velmorra_rvc_sidecar";
  // The process id in the name keeps test programs running at the same time from writing to one
  // temporary file.
  fs::path temp = *dir / ("velmorra_rvc_sidecar.tmp." + std::to_string(::getpid()));
  fs::copy_file(*dir / std::string(kTestSidecar), temp, fs::copy_options::overwrite_existing);
  fs::rename(temp, target);
}

ScopedSidecarArgs::ScopedSidecarArgs(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += arg + "\n";
  ::setenv("QUORVANE_TEST_SIDECAR_ARGS", text.c_str(), 1);
}

ScopedSidecarArgs::~ScopedSidecarArgs() { ::unsetenv("QUORVANE_TEST_SIDECAR_ARGS"); }

TempDir::TempDir() {
  std::random_device random;
  path_ = fs::temp_directory_path() /
          ("quorvane-sidecar-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, as an exception leaving a destructor
  // would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that can't be opened gives an empty string, which process_exited_within relies on.
  out << in.rdbuf();
  return out.str();
}

bool process_gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!fs::exists("/proc/" + std::to_string(pid) + "/stat")) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool shape_match(std::string_view text, std::string_view pattern, std::vector<std::string>* numbers) {
  if (pattern.empty()) return text.empty();
  if (pattern.starts_with("{*}")) {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      // Each attempt collects into its own list, so a failed one leaves nothing in `numbers`.
      std::vector<std::string> inner;
      if (shape_match(text.substr(skip), pattern.substr(3), &inner)) {
        if (numbers) numbers->insert(numbers->end(), inner.begin(), inner.end());
        return true;
      }
    }
    return false;
  }
  if (pattern.starts_with("{n}")) {
    // Takes the whole run of digits and never gives one back: "{n}5" does not match "125".
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    std::vector<std::string> inner;
    if (!shape_match(text.substr(digits), pattern.substr(3), &inner)) return false;
    if (numbers) {
      numbers->emplace_back(text.substr(0, digits));
      numbers->insert(numbers->end(), inner.begin(), inner.end());
    }
    return true;
  }
  return !text.empty() && text.front() == pattern.front() && shape_match(text.substr(1), pattern.substr(1), numbers);
}

bool process_exited_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    // The state letter stands two bytes after the last ')'; searching from the end copes with a
    // command name that itself contains ')'.
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quorvane::engine::testing
