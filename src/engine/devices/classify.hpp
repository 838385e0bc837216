#pragma once
// Classification of a device label as physical or as one side of a known
// virtual cable (VB-Cable and the Voicemeeter buses), by lower-cased
// substring tests.
#include <optional>
#include <string>
#include <string_view>

#include "engine/devices/audio_device_info.hpp"

namespace quorvane::engine {

struct VirtualClassification {
  DeviceKind kind = DeviceKind::Physical;
  std::optional<std::string> family;
  bool operator==(const VirtualClassification&) const = default;
};

VirtualClassification classify_virtual_device(std::string_view label, DeviceDirection direction);

// Full Unicode lower-casing of UTF-8 text (invalid sequences become U+FFFD first).
std::string unicode_lower(std::string_view text);

}  // namespace quorvane::engine
