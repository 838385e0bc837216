/*
 * Builds audio errors and renders them by kind, once for the page and once for diagnostics. A
 * factory fills only the fields its kind uses, and the two renderers read only those, so kind and
 * fields must be set together. diagnostic escapes and bounds every string it prints; display does
 * so for device ids and names and inserts the other strings as they are.
 */
#include "engine/audio/audio_error.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace quorvane::engine {

// Each text continues a sentence that display opens with the device name, so it starts with a verb
// and has no full stop. The views point at literals and stay valid.
std::string_view unsupported_reason_text(UnsupportedReason reason) {
  switch (reason) {
    case UnsupportedReason::NoF32: return "advertises no f32-format config (sample-format conversion is deferred)";
    case UnsupportedReason::No48k: return "advertises no config that supports 48 kHz (resampling is deferred)";
    case UnsupportedReason::F32And48kApart:
      return "advertises f32 and 48 kHz separately but never on the same config (resampling is deferred)";
  }
  return "";
}

AudioError AudioError::device_not_found(std::string direction, std::string id) {
  AudioError e;
  // Kind starts as Host, so without this line display would print an audio host error with an
  // empty text.
  e.kind = Kind::DeviceNotFound;
  e.direction = std::move(direction);
  e.device_id = std::move(id);
  return e;
}

AudioError AudioError::unsupported_config(std::string device_name, std::string default_format, uint32_t default_rate,
                                          UnsupportedReason reason) {
  AudioError e;
  e.kind = Kind::UnsupportedConfig;
  e.device_name = std::move(device_name);
  e.default_format = std::move(default_format);
  // The default format and rate only inform the reader; the reason says why the device was
  // refused.
  e.default_rate = default_rate;
  e.reason = reason;
  return e;
}

std::string AudioError::display() const {
  switch (kind) {
    case Kind::DeviceNotFound: return fmt::format("{} device not found for id `{}`", direction, safe_quote(device_id));
    case Kind::UnsupportedConfig:
      // Gives, for example: device `Mic` advertises no config that supports 48 kHz (resampling is
      // deferred); default was f32 @ 44100 Hz.
      return fmt::format("device `{}` {}; default was {} @ {} Hz", safe_quote(device_name),
                         unsupported_reason_text(reason), default_format, default_rate);
    // The text goes in whole here and in the kinds below, so a line feed in it survives;
    // diagnostic escapes it.
    case Kind::ConfigQuery: return fmt::format("could not query default device config: {}", text);
    case Kind::StreamBuild: return fmt::format("failed to build audio stream: {}", text);
    case Kind::StreamStart: return fmt::format("failed to start audio stream: {}", text);
    case Kind::Host: return fmt::format("audio host error: {}", text);
    case Kind::SidecarTransport: return fmt::format("audio sidecar transport unavailable: {}", text);
    case Kind::ControllerUnavailable: return "audio controller is unavailable";
    case Kind::SidecarProgramMissing:
      return fmt::format("audio sidecar program not found: {} is not part of this build", text);
  }
  // The switch has no default, so compilers can warn when a new kind lacks a case.
  return {};
}

std::string AudioError::diagnostic() const {
  switch (kind) {
    case Kind::DeviceNotFound:
      // Doubled braces print as single ones. The id is cut at debug_quoted's default of 200
      // scalars.
      return fmt::format("DeviceNotFound {{ direction: {}, id: {} }}", debug_quoted(direction),
                         debug_quoted(device_id));
    case Kind::UnsupportedConfig:
      return fmt::format("UnsupportedConfig {{ device: {}, default_format: {}, default_rate: {}, reason: {} }}",
                         debug_quoted(device_name), debug_quoted(default_format), default_rate,
                         debug_quoted(unsupported_reason_text(reason)));
    // These texts are whole messages that may quote other values, hence the wider limit of 2000
    // scalars.
    case Kind::ConfigQuery: return fmt::format("ConfigQuery({})", debug_quoted(text, kQuotedMessageLimit));
    case Kind::StreamBuild: return fmt::format("StreamBuild({})", debug_quoted(text, kQuotedMessageLimit));
    case Kind::StreamStart: return fmt::format("StreamStart({})", debug_quoted(text, kQuotedMessageLimit));
    case Kind::Host: return fmt::format("Host({})", debug_quoted(text, kQuotedMessageLimit));
    case Kind::SidecarTransport: return fmt::format("SidecarTransport({})", debug_quoted(text, kQuotedMessageLimit));
    case Kind::ControllerUnavailable: return "ControllerUnavailable";
    // Here text is a single path, so the shorter default limit applies.
    case Kind::SidecarProgramMissing: return fmt::format("SidecarProgramMissing({})", debug_quoted(text));
  }
  return {};
}

}  // namespace quorvane::engine
