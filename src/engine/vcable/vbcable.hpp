#pragma once
// The virtual-cable probe and install. The probe lists the audio host's
// devices afresh on every call (never the engine's device cache) and reads the
// cable driver's registry value; the install is the platform's (an elevated
// installer on Windows, the cable made on the audio server on Linux).
// Control code only; both wait on the audio server (bounded).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/audio/audio_host.hpp"
#include "platform/vcable/cable_installer.hpp"
#include "platform/vcable/registry.hpp"

namespace quorvane::engine {

enum class VbCableState : uint8_t { Ready = 0, NeedsReboot = 1, NotInstalled = 2 };

struct VbCableStatus {
  VbCableState status = VbCableState::NotInstalled;
  bool endpoint_visible = false;
  bool registry_present = false;
  bool operator==(const VbCableStatus&) const = default;
};

// The cable driver's service key under the local-machine hive, and its value.
inline constexpr std::string_view kVbCableRegistryKey = "SYSTEM\\CurrentControlSet\\Services\\VBAudioVACWDM";
inline constexpr std::string_view kVbCableRegistryValue = "ImagePath";

// "ready" | "needs_reboot" | "not_installed"
std::string_view vbcable_state_name(VbCableState state);
// {"status","endpoint_visible","registry_present"}, in that order (snake case).
nlohmann::ordered_json vbcable_status_json(const VbCableStatus& status);

// Whether the device's label (friendly name, else description), lower-cased,
// begins with "cable input" or "cable output". Either direction.
bool is_vbcable_endpoint(const platform::AudioDevice& device);

// The cable's endpoint is visible when a render endpoint passes
// is_vbcable_endpoint; capture endpoints alone do not count. Never fails: an
// unreadable device list or registry lowers a flag.
VbCableStatus probe_vbcable(platform::AudioHost& host, platform::RegistryReader& registry);

// Installs the cable through the platform's installer: how long it lasts, or
// the failure's display text.
std::expected<platform::CableLifetime, std::string> install_vbcable(platform::CableInstaller& installer);

}  // namespace quorvane::engine
