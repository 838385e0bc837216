/*
 * Resolves a textual device id to a device of the host and picks the configuration a stream can
 * open with. An id first passes through a case-insensitive parse and a search over all devices.
 * Whatever that does not settle goes on to an exact-text search within one direction. The
 * configuration choice works only on the values passed in and asks the host nothing. No state is
 * kept between calls, and failures come back as error values.
 */
#include "engine/audio/device_lookup.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace quorvane::engine {

using platform::Direction;
using platform::SampleFormat;

std::string_view direction_text(Direction direction) { return direction == Direction::Input ? "input" : "output"; }

namespace {

// "host:endpoint" whose host part names this host (letters compared without
// regard to case); the canonical text, or nothing when it does not parse.
std::optional<std::string> parse_device_id(const platform::AudioHost& host, std::string_view id) {
  // Only the first colon splits, so an endpoint may contain colons itself: "h:a:b" gives host "h"
  // and endpoint "a:b".
  const size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (to_lower_ascii(id.substr(0, colon)) != to_lower_ascii(host.name())) return std::nullopt;
  // The host part takes the host's own spelling while the endpoint keeps its case, so the result
  // can be compared exactly with device ids: for a host named "Abc", "ABC:x" becomes "Abc:x".
  return fmt::format("{}:{}", host.name(), id.substr(colon + 1));
}

AudioError enumeration_error(Direction direction, const platform::HostError& error) {
  return AudioError::host(fmt::format("{} enumeration: {}", direction_text(direction), error.text));
}

}  // namespace

std::expected<platform::DevicePtr, AudioError> find_audio_device(platform::AudioHost& host, Direction direction,
                                                                 std::string_view id) {
  if (auto parsed = parse_device_id(host, id)) {
    auto all = host.devices();
    if (!all) return std::unexpected(enumeration_error(direction, all.error()));
    for (const auto& device : *all) {
      auto device_id = device->id();
      if (!device_id || *device_id != *parsed) continue;
      if (device->default_config(direction)) return device;
      break;  // the first match decides; fall back to the direction's list
    }
  }
  // Reached when the id did not parse, matched no device, or matched one without a default
  // configuration in this direction. The comparison below uses the caller's text, not the
  // canonical form, so here letter case counts.
  auto listed = host.devices_of(direction);
  if (!listed) return std::unexpected(enumeration_error(direction, listed.error()));
  for (const auto& device : *listed) {
    auto device_id = device->id();
    if (device_id && *device_id == id) return device;
  }
  return std::unexpected(AudioError::device_not_found(std::string(direction_text(direction)), std::string(id)));
}

std::expected<ChosenConfig, UnsupportedReason> choose_stream_config(const platform::StreamConfig& default_config,
                                                                    std::span<const platform::ConfigRange> ranges) {
  if (default_config.format == SampleFormat::F32 && default_config.sample_rate == kEngineSampleRate) {
    return ChosenConfig{default_config, false};
  }
  bool any_f32 = false;
  bool other_format_at_48k = false;
  for (const auto& range : ranges) {
    // Both ends are inclusive: 44100 to 48000 covers the engine rate, and so does 48000 to 48000.
    const bool covers_48k = range.min_sample_rate <= kEngineSampleRate && range.max_sample_rate >= kEngineSampleRate;
    if (range.format == SampleFormat::F32) {
      any_f32 = true;
      if (covers_48k) {
        // The first fitting range wins, so the order of `ranges` is the preference. Channels and
        // buffer size come from the range, not from the default configuration.
        return ChosenConfig{
            platform::StreamConfig{SampleFormat::F32, range.channels, kEngineSampleRate, range.buffer_size}, true};
      }
    } else if (covers_48k) {
      other_format_at_48k = true;
    }
  }
  // A missing F32 is reported first, even if another format reaches 48 kHz. F32 at 44100 only,
  // beside another format at 48000, gives F32And48kApart; without that other format it gives
  // No48k.
  if (!any_f32) return std::unexpected(UnsupportedReason::NoF32);
  return std::unexpected(other_format_at_48k ? UnsupportedReason::F32And48kApart : UnsupportedReason::No48k);
}

std::string device_name(const platform::AudioDevice& device) {
  if (auto name = device.friendly_name()) return *name;
  if (auto description = device.description()) return *description;
  return "<unknown device>";
}

}  // namespace quorvane::engine
