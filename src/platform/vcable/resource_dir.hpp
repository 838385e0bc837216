#pragma once
// The application's resource directory, against which bundled files such as
// the cable installer are resolved. The desktop shell decides where it lies;
// until it supplies one, it is the running executable's folder.
// Control code only.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::platform {

class ResourceDirectory {
 public:
  virtual ~ResourceDirectory() = default;
  // `relative` joined to the resource directory; the file is not checked.
  // Fails with a text when the directory itself cannot be found.
  virtual std::expected<std::filesystem::path, std::string> resolve(std::string_view relative) const = 0;
};

// The folder of the running executable.
class ExecutableResourceDirectory final : public ResourceDirectory {
 public:
  std::expected<std::filesystem::path, std::string> resolve(std::string_view relative) const override;
};

// A given folder (the shell's choice, or a test's).
class FixedResourceDirectory final : public ResourceDirectory {
 public:
  explicit FixedResourceDirectory(std::filesystem::path root) : root_(std::move(root)) {}
  std::expected<std::filesystem::path, std::string> resolve(std::string_view relative) const override {
    return root_ / std::filesystem::path(relative);
  }

 private:
  std::filesystem::path root_;
};

// A resource directory that cannot be found (tests of the failure path).
class MissingResourceDirectory final : public ResourceDirectory {
 public:
  std::expected<std::filesystem::path, std::string> resolve(std::string_view) const override {
    return std::unexpected(std::string("unknown path"));
  }
};

}  // namespace quorvane::platform
