#include "platform/vcable/cable_installer.hpp"

#include <fmt/format.h>

namespace quorvane::platform {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::string CableInstallError::display() const {
  return std::visit(
      Overloaded{
          [](const InstallerNotFound&) {
            return std::string(
                "Bundled VB-Cable installer not found in resources. Reinstall Velmorra from a fresh download to "
                "repair.");
          },
          [](const LaunchFailed& failed) {
            return fmt::format(
                "Failed to launch VB-Cable installer (ShellExecuteW returned {}). If you cancelled the Windows admin "
                "prompt, try again from Settings > Audio > Reinstall virtual audio device.",
                failed.code);
          },
          [](const NotCreated& failed) {
            return fmt::format("could not create the virtual cable on the audio server: {}", failed.reason);
          },
      },
      what);
}

std::expected<CableLifetime, CableInstallError> ElevatedCableInstaller::install() {
  auto installer = resources_->resolve(kVbCableInstallerPath);
  // Each error is made in place: moving a finished one makes g++ 12 think
  // the other alternative's string may be read uninitialised.
  using Result = std::expected<CableLifetime, CableInstallError>;
  if (!installer) return Result(std::unexpect, CableInstallError::InstallerNotFound{});
  // The installer runs on its own; nothing waits for it or checks what it did.
  int code = launcher_->launch_elevated(*installer);
  if (code > 32) return CableLifetime::Kept;  // a driver stays installed
  return Result(std::unexpect, CableInstallError::LaunchFailed{code});
}

}  // namespace quorvane::platform
