#pragma once
// Installing the virtual cable, as the page's Install and Reinstall ask for
// it. Windows starts the bundled installer elevated and does not wait for it
// (the page probes again later); Linux creates the cable on the running audio
// server at once (platform/pulse). Control code only; may wait on the audio
// server, bounded.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "platform/vcable/elevated_launcher.hpp"
#include "platform/vcable/resource_dir.hpp"

namespace quorvane::platform {

struct CableInstallError {
  // The resource directory cannot be found.
  struct InstallerNotFound {};
  // The shell refused to start the installer, with its code (<= 32).
  struct LaunchFailed {
    int code = 0;
  };
  // The audio server did not create the cable (or it could not be kept).
  struct NotCreated {
    std::string reason;
  };
  std::variant<InstallerNotFound, LaunchFailed, NotCreated> what;

  // The text the page shows.
  std::string display() const;
};

// How long an installed cable lasts.
enum class CableLifetime : uint8_t {
  // It comes back whenever the system or the audio server starts (or it is
  // someone else's cable, kept as they keep it).
  Kept,
  // It is on the running audio server only: one that does not read this
  // user's configuration, so it is gone at that server's next start.
  UntilServerRestart,
};

class CableInstaller {
 public:
  virtual ~CableInstaller() = default;
  virtual std::expected<CableLifetime, CableInstallError> install() = 0;
};

// The installer at kVbCableInstallerPath under the resource directory,
// started elevated; success as soon as it runs.
class ElevatedCableInstaller final : public CableInstaller {
 public:
  ElevatedCableInstaller(std::shared_ptr<const ResourceDirectory> resources, std::shared_ptr<ElevatedLauncher> launcher)
      : resources_(std::move(resources)), launcher_(std::move(launcher)) {}
  std::expected<CableLifetime, CableInstallError> install() override;

 private:
  std::shared_ptr<const ResourceDirectory> resources_;
  std::shared_ptr<ElevatedLauncher> launcher_;
};

// The installer, relative to the resource directory.
inline constexpr std::string_view kVbCableInstallerPath = "resources/vbcable/VBCABLE_Setup_x64.exe";

// Tests: a scripted outcome; counts the installs.
class FakeCableInstaller final : public CableInstaller {
 public:
  explicit FakeCableInstaller(std::expected<CableLifetime, CableInstallError> outcome = CableLifetime::Kept)
      : outcome_(std::move(outcome)) {}
  std::expected<CableLifetime, CableInstallError> install() override {
    ++installs_;
    return outcome_;
  }
  int installs() const { return installs_; }

 private:
  std::expected<CableLifetime, CableInstallError> outcome_;
  int installs_ = 0;
};

}  // namespace quorvane::platform
