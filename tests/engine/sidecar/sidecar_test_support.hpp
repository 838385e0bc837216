#pragma once
// Helpers for tests that run real sidecar children.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "diag_lines.hpp"

namespace quorvane::engine::testing {

using quorvane::testing::DiagLines;

// The scriptable test sidecar's base name (built into the bin folder).
inline constexpr std::string_view kTestSidecar = "quorvane_test_sidecar";

// Installs the test sidecar as `velmorra_rvc_sidecar` beside the test
// program (copy and rename, so parallel tests never see half a file).
void install_test_sidecar_as_rvc();

// Sets QUORVANE_TEST_SIDECAR_ARGS (one option per line) while alive.
class ScopedSidecarArgs {
 public:
  explicit ScopedSidecarArgs(const std::vector<std::string>& args);
  ~ScopedSidecarArgs();
};

// A fresh temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Collects diagnostic lines while alive; reading them first writes the lines
// the audio threads left as records.
// True once /proc shows no process `pid` (a zombie still counts as existing).
bool process_gone_within(pid_t pid, std::chrono::milliseconds limit);

// Whether `text` has the shape of `pattern`, in which "{n}" stands for one or
// more digits and "{*}" for any text; the digits matched by each {n} are
// appended to `numbers`.
bool shape_match(std::string_view text, std::string_view pattern, std::vector<std::string>* numbers = nullptr);

// True once the process has exited (a zombie, or gone).
bool process_exited_within(pid_t pid, std::chrono::milliseconds limit);

}  // namespace quorvane::engine::testing
