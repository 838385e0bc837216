#pragma once
// Turning a device id into a device of the audio host, and choosing the
// 32-bit float / 48 kHz configuration a stream is opened with. The engine
// converts neither sample formats nor rates. Control code (audio thread).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/audio/audio_error.hpp"
#include "platform/audio/audio_host.hpp"

namespace quorvane::engine {

inline constexpr uint32_t kEngineSampleRate = 48000;

// "input" / "output".
std::string_view direction_text(platform::Direction direction);

// Looks the id up: first as a parsed "host:endpoint" id among all devices
// (taken only if it has a default configuration in `direction`), then as exact
// text among the devices of `direction`. Errors: Host "input enumeration: ..."
// / "output enumeration: ...", DeviceNotFound.
std::expected<platform::DevicePtr, AudioError> find_audio_device(platform::AudioHost& host,
                                                                 platform::Direction direction, std::string_view id);

struct ChosenConfig {
  platform::StreamConfig config;  // always F32 at 48000 Hz
  bool alternate = false;         // true when the default was not usable
};

// The default when it is F32 at 48000 Hz, else the first F32 range that
// contains 48000 Hz; otherwise the reason why there is none.
std::expected<ChosenConfig, UnsupportedReason> choose_stream_config(const platform::StreamConfig& default_config,
                                                                    std::span<const platform::ConfigRange> ranges);

// The label used in messages: the friendly name, else the description, else
// "<unknown device>".
std::string device_name(const platform::AudioDevice& device);

}  // namespace quorvane::engine
