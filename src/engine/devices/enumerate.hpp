#pragma once
// Device enumeration on the audio host: every input first, then every output,
// in the host's order, each with its default flag, default configuration and
// classification. Control code only; waits on the audio server (bounded by
// the host).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/engine_error.hpp"
#include "engine/devices/audio_device_info.hpp"
#include "platform/audio/audio_host.hpp"

namespace quorvane::engine {

// Fails with BackendFailure "input device enumeration failed: {}" or
// "output device enumeration failed: {}"; never returns a partial list.
std::expected<std::vector<AudioDeviceInfo>, EngineError> enumerate_audio_devices(platform::AudioHost& host);

// One device's record, or nullopt when the device is left out (no readable
// id, no readable name).
std::optional<AudioDeviceInfo> build_device_info(const platform::AudioDevice& device, DeviceDirection direction,
                                                 const std::optional<std::string>& default_id);

}  // namespace quorvane::engine
