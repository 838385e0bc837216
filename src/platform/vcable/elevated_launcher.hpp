#pragma once
// Starts a program with administrator rights and does not wait for it. The
// answer follows the Windows shell's convention: a code greater than 32 is
// success, anything else is the failure code (2: the file was not found).
// Windows only: Linux creates the cable without an installer. Control code
// only.
#include <filesystem>
#include <memory>
#include <vector>

namespace quorvane::platform {

// The shell's code for a file that does not exist.
inline constexpr int kLaunchFileNotFound = 2;

class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;
  // Asks for elevation and starts `program` with no arguments and no working
  // directory, shown normally. Returns the shell's code (> 32 on success).
  virtual int launch_elevated(const std::filesystem::path& program) = 0;
};

// Tests: a scripted code; records every launch.
class FakeElevatedLauncher final : public ElevatedLauncher {
 public:
  explicit FakeElevatedLauncher(int code = 42) : code_(code) {}
  int launch_elevated(const std::filesystem::path& program) override {
    launches_.push_back(program);
    return code_;
  }
  const std::vector<std::filesystem::path>& launches() const { return launches_; }

 private:
  int code_;
  std::vector<std::filesystem::path> launches_;
};

}  // namespace quorvane::platform
