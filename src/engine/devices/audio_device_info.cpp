/*
 * Turns device records into ordered JSON: the list function runs every record through the
 * single-record function, which spells direction and kind with the two name functions.
 */
#include "engine/devices/audio_device_info.hpp"

namespace quorvane::engine {

std::string_view direction_name(DeviceDirection direction) {
  return direction == DeviceDirection::Input ? "input" : "output";
}

std::string_view device_kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Physical: return "physical";
    case DeviceKind::VirtualSink: return "virtual_sink";
    case DeviceKind::VirtualSource: return "virtual_source";
    case DeviceKind::UnknownVirtual: return "unknown_virtual";
  }
  // Reached only by a value outside the enum.
  return "physical";
}

nlohmann::ordered_json device_info_json(const AudioDeviceInfo& device) {
  nlohmann::ordered_json out;
  out["id"] = device.id;
  out["label"] = device.label;
  out["direction"] = direction_name(device.direction);
  out["origin"] = device_kind_name(device.origin);
  // Both branches are built as JSON values so the conditional has one type; a missing family is
  // written as null and the key stays present.
  out["family"] = device.family ? nlohmann::ordered_json(*device.family) : nlohmann::ordered_json(nullptr);
  out["isDefault"] = device.is_default;
  out["channels"] = device.channels;
  out["sampleRate"] = device.sample_rate;
  return out;
}

nlohmann::ordered_json device_list_json(const std::vector<AudioDeviceInfo>& devices) {
  // Made an array up front, so an empty list gives [] and not null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& device : devices) out.push_back(device_info_json(device));
  return out;
}

}  // namespace quorvane::engine
