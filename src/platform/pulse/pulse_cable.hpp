#pragma once
// The virtual cable on Linux: made on the user's running audio server
// (PulseAudio, or PipeWire through its PulseAudio server) through libpulse,
// with no raised rights. A null sink "CABLE Input (VB-Audio Virtual Cable)" at
// 48 kHz and a remap source of its monitor "CABLE Output (VB-Audio Virtual
// Cable)", so the probe and the device classification find it as they find
// the cable on Windows. It is kept across restarts of the server in the
// user's own server configuration (cable_config.hpp), and only where that
// server reads it: a local server running as this user.
//
// A cable already on the server (ours, or one the user made with those
// descriptions) is not made again, but its recording side is used only when
// it records the sink's monitor: otherwise it is replaced by ours. A failed
// step undoes what this install loaded, and a load the server made only
// after the wait ran out is unloaded again. Where the server does not read
// the user's configuration the answer says that the cable lasts until the
// server restarts. Control code only; every wait on the server is bounded.
#include <chrono>
#include <optional>
#include <string>

#include "platform/pulse/cable_config.hpp"
#include "platform/vcable/cable_installer.hpp"

namespace quorvane::platform::pulse {

struct PulseCableOptions {
  // The server; nullopt: the client configuration (PULSE_SERVER included).
  std::optional<std::string> server;
  std::chrono::milliseconds timeout{3000};
  // Where the user's configuration is found (HOME, XDG_CONFIG_HOME,
  // PULSE_CONFIG_PATH).
  EnvLookup env = process_env;
};

class PulseCableInstaller final : public CableInstaller {
 public:
  explicit PulseCableInstaller(PulseCableOptions options = {}) : options_(std::move(options)) {}
  std::expected<CableLifetime, CableInstallError> install() override;

 private:
  PulseCableOptions options_;
};

}  // namespace quorvane::platform::pulse
