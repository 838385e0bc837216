#pragma once
// The error of the audio thread's operations (start, Listen In swap, device
// lookup), with the display text the page sees and a diagnostic form.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::engine {

// Why a device offers no usable configuration, in this order.
enum class UnsupportedReason : uint8_t {
  NoF32 = 0,           // no 32-bit float configuration at all
  No48k = 1,           // 32-bit float, but nothing reaches 48 kHz
  F32And48kApart = 2,  // 32-bit float and 48 kHz exist, never on one configuration
};
std::string_view unsupported_reason_text(UnsupportedReason reason);

struct AudioError {
  enum class Kind : uint8_t {
    DeviceNotFound,
    UnsupportedConfig,
    ConfigQuery,
    StreamBuild,
    StreamStart,
    Host,
    SidecarTransport,
    ControllerUnavailable,
    // The sidecar's program is not part of this build; `text` is its path.
    SidecarProgramMissing,
  };

  Kind kind = Kind::Host;
  // ConfigQuery, StreamBuild, StreamStart, Host, SidecarTransport, SidecarProgramMissing.
  std::string text;
  // DeviceNotFound: "input" or "output", and the id looked up.
  std::string direction;
  std::string device_id;
  // UnsupportedConfig: device name, the default's format name and rate, reason.
  std::string device_name;
  std::string default_format;
  uint32_t default_rate = 0;
  UnsupportedReason reason = UnsupportedReason::NoF32;

  static AudioError device_not_found(std::string direction, std::string id);
  static AudioError unsupported_config(std::string device_name, std::string default_format, uint32_t default_rate,
                                       UnsupportedReason reason);
  static AudioError config_query(std::string text) { return with_text(Kind::ConfigQuery, std::move(text)); }
  static AudioError stream_build(std::string text) { return with_text(Kind::StreamBuild, std::move(text)); }
  static AudioError stream_start(std::string text) { return with_text(Kind::StreamStart, std::move(text)); }
  static AudioError host(std::string text) { return with_text(Kind::Host, std::move(text)); }
  static AudioError sidecar_transport(std::string text) { return with_text(Kind::SidecarTransport, std::move(text)); }
  static AudioError controller_unavailable() { return with_text(Kind::ControllerUnavailable, {}); }
  static AudioError sidecar_program_missing(std::string path) {
    return with_text(Kind::SidecarProgramMissing, std::move(path));
  }

  // What the page sees, for example "input device not found for id `x`",
  // "failed to build audio stream: ...", "audio controller is unavailable".
  std::string display() const;
  // Diagnostic form: DeviceNotFound { direction: "input", id: "x" },
  // StreamBuild("..."), ControllerUnavailable, ...
  std::string diagnostic() const;

  bool operator==(const AudioError&) const = default;

 private:
  static AudioError with_text(Kind kind, std::string text) {
    AudioError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
};

}  // namespace quorvane::engine
