#include "engine/vcable/vbcable.hpp"

#include "common/text.hpp"
#include "engine/devices/classify.hpp"

namespace quorvane::engine {
namespace {

bool any_cable_endpoint(platform::AudioHost& host, platform::Direction direction) {
  auto devices = host.devices_of(direction);
  if (!devices) return false;  // counts as finding nothing; not reported
  for (const auto& device : *devices) {
    if (device && is_vbcable_endpoint(*device)) return true;
  }
  return false;
}

}  // namespace

std::string_view vbcable_state_name(VbCableState state) {
  switch (state) {
    case VbCableState::Ready: return "ready";
    case VbCableState::NeedsReboot: return "needs_reboot";
    case VbCableState::NotInstalled: return "not_installed";
  }
  return "not_installed";
}

nlohmann::ordered_json vbcable_status_json(const VbCableStatus& status) {
  nlohmann::ordered_json out;
  out["status"] = vbcable_state_name(status.status);
  out["endpoint_visible"] = status.endpoint_visible;
  out["registry_present"] = status.registry_present;
  return out;
}

bool is_vbcable_endpoint(const platform::AudioDevice& device) {
  std::string label;
  if (auto friendly = device.friendly_name()) {
    label = std::move(*friendly);
  } else if (auto description = device.description()) {
    label = std::move(*description);
  } else {
    return false;
  }
  std::string lowered = unicode_lower(label);
  return lowered.starts_with("cable input") || lowered.starts_with("cable output");
}

VbCableStatus probe_vbcable(platform::AudioHost& host, platform::RegistryReader& registry) {
  VbCableStatus status;
  // Only the render side, the one the engine plays into, makes a cable: a
  // recording side alone is what a removed cable can leave behind (PipeWire
  // keeps a remap source after its sink is gone), and nothing reaches it.
  status.endpoint_visible = any_cable_endpoint(host, platform::Direction::Output);
  auto image_path = registry.read_local_machine_text(kVbCableRegistryKey, kVbCableRegistryValue);
  status.registry_present = image_path.has_value() && !trim(*image_path).empty();
  if (status.endpoint_visible) {
    status.status = VbCableState::Ready;
  } else if (status.registry_present) {
    status.status = VbCableState::NeedsReboot;
  } else {
    status.status = VbCableState::NotInstalled;
  }
  return status;
}

std::expected<platform::CableLifetime, std::string> install_vbcable(platform::CableInstaller& installer) {
  auto installed = installer.install();
  if (!installed) return std::unexpected(installed.error().display());
  return *installed;
}

}  // namespace quorvane::engine
