#pragma once
// The virtual-cable probe and the cable installer's launch. The probe lists
// the audio host's devices afresh on every call (never the engine's device
// cache) and reads the cable driver's registry value; the launch resolves the
// bundled installer against the resource directory and starts it elevated.
// Control code only; the probe waits on the audio server (bounded by the host).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/audio/audio_host.hpp"
#include "platform/vcable/elevated_launcher.hpp"
#include "platform/vcable/registry.hpp"
#include "platform/vcable/resource_dir.hpp"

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
// The installer, relative to the resource directory.
inline constexpr std::string_view kVbCableInstallerPath = "resources/vbcable/VBCABLE_Setup_x64.exe";

// "ready" | "needs_reboot" | "not_installed"
std::string_view vbcable_state_name(VbCableState state);
// {"status","endpoint_visible","registry_present"}, in that order (snake case).
nlohmann::ordered_json vbcable_status_json(const VbCableStatus& status);

// Whether the device's label (friendly name, else description), lower-cased,
// begins with "cable input" or "cable output". Either direction.
bool is_vbcable_endpoint(const platform::AudioDevice& device);

// Never fails: an unreadable device list or registry lowers a flag.
VbCableStatus probe_vbcable(platform::AudioHost& host, platform::RegistryReader& registry);

// Starts the bundled installer elevated and returns at once; an error text on
// failure.
std::expected<void, std::string> install_vbcable(const platform::ResourceDirectory& resources,
                                                 platform::ElevatedLauncher& launcher);

}  // namespace quorvane::engine
