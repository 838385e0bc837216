/*
 * Builds the device list from the audio host. Inputs are fetched first, then both default ids,
 * then the outputs, and each non-null device passes through one builder that fills in id, label,
 * format and classification. A device the builder rejects is skipped without an error, while a
 * failed listing in either direction fails the whole call.
 */
#include "engine/devices/enumerate.hpp"

#include <fmt/format.h>

#include "engine/devices/classify.hpp"

namespace quorvane::engine {
namespace {

platform::Direction platform_direction(DeviceDirection direction) {
  return direction == DeviceDirection::Input ? platform::Direction::Input : platform::Direction::Output;
}

// No default device and a default whose id cannot be read both give nullopt; enumeration goes on,
// and no device of that direction is flagged as default.
std::optional<std::string> default_id_of(platform::AudioHost& host, DeviceDirection direction) {
  platform::DevicePtr device = host.default_device(platform_direction(direction));
  if (!device) return std::nullopt;
  auto id = device->id();
  if (!id) return std::nullopt;
  return *id;
}

void append_records(const std::vector<platform::DevicePtr>& devices, DeviceDirection direction,
                    const std::optional<std::string>& default_id, std::vector<AudioDeviceInfo>& out) {
  for (const auto& device : devices) {
    if (!device) continue;
    if (auto record = build_device_info(*device, direction, default_id)) out.push_back(std::move(*record));
  }
}

}  // namespace

std::optional<AudioDeviceInfo> build_device_info(const platform::AudioDevice& device, DeviceDirection direction,
                                                 const std::optional<std::string>& default_id) {
  auto id = device.id();
  if (!id) return std::nullopt;
  AudioDeviceInfo info;
  info.id = std::move(*id);
  info.direction = direction;
  // Compared through info.id because the local id has already been moved from.
  info.is_default = default_id.has_value() && *default_id == info.id;

  // The friendly name is preferred and the description is the fallback. Whichever is taken is also
  // the text classified below, so the label must be set before that step.
  if (auto friendly = device.friendly_name()) {
    info.label = std::move(*friendly);
  } else if (auto description = device.description()) {
    info.label = std::move(*description);
  } else {
    return std::nullopt;
  }

  // A device without a readable configuration stays in the list with assumed values: one channel
  // for an input, two for an output, at 48000.
  if (auto config = device.default_config(platform_direction(direction))) {
    info.channels = config->channels;
    info.sample_rate = config->sample_rate;
  } else {
    info.channels = direction == DeviceDirection::Input ? 1 : 2;
    info.sample_rate = 48000;
  }

  VirtualClassification classification = classify_virtual_device(info.label, direction);
  info.origin = classification.kind;
  info.family = std::move(classification.family);
  return info;
}

std::expected<std::vector<AudioDeviceInfo>, EngineError> enumerate_audio_devices(platform::AudioHost& host) {
  // The input list is asked for before the defaults: when the server does not
  // answer, enumeration then fails after one bounded wait instead of three.
  auto inputs = host.devices_of(platform::Direction::Input);
  if (!inputs) {
    return std::unexpected(
        EngineError::backend_failure(fmt::format("input device enumeration failed: {}", inputs.error().text)));
  }
  std::optional<std::string> default_input = default_id_of(host, DeviceDirection::Input);
  std::optional<std::string> default_output = default_id_of(host, DeviceDirection::Output);

  std::vector<AudioDeviceInfo> out;
  append_records(*inputs, DeviceDirection::Input, default_input, out);

  auto outputs = host.devices_of(platform::Direction::Output);
  // Returning here also discards the input records already gathered in out.
  if (!outputs) {
    return std::unexpected(
        EngineError::backend_failure(fmt::format("output device enumeration failed: {}", outputs.error().text)));
  }
  append_records(*outputs, DeviceDirection::Output, default_output, out);
  return out;
}

}  // namespace quorvane::engine
