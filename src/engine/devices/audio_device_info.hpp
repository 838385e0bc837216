#pragma once
// The device records the page shows and the routing checks work on: one per
// input or output of the audio host, with its classification as physical or
// as one side of a known virtual cable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::engine {

enum class DeviceDirection : uint8_t { Input = 0, Output = 1 };

enum class DeviceKind : uint8_t {
  Physical = 0,
  VirtualSink = 1,     // playback side of a known virtual cable
  VirtualSource = 2,   // recording side of a known virtual cable
  UnknownVirtual = 3,  // looks virtual, no known family
};

struct AudioDeviceInfo {
  std::string id;
  std::string label;
  DeviceDirection direction = DeviceDirection::Input;
  DeviceKind origin = DeviceKind::Physical;
  std::optional<std::string> family;  // only for VirtualSink and VirtualSource
  bool is_default = false;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;

  bool operator==(const AudioDeviceInfo&) const = default;
};

// "input" | "output"
std::string_view direction_name(DeviceDirection direction);
// "physical" | "virtual_sink" | "virtual_source" | "unknown_virtual"
std::string_view device_kind_name(DeviceKind kind);

// {"id","label","direction","origin","family","isDefault","channels","sampleRate"}, in that order.
nlohmann::ordered_json device_info_json(const AudioDeviceInfo& device);
// A JSON array of the records, in list order.
nlohmann::ordered_json device_list_json(const std::vector<AudioDeviceInfo>& devices);

}  // namespace quorvane::engine
