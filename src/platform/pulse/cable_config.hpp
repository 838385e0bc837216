#pragma once
// The virtual cable as modules of the audio server, and the user's own server
// configuration that loads them again at every start of the server:
//   PulseAudio: the per-user default.pa (~/.config/pulse/default.pa, or
//     ~/.pulse/default.pa where that one exists, or under PULSE_CONFIG_PATH),
//     which PulseAudio reads instead of the system's; a new one first
//     includes the system's. Our lines sit between two marker comments and are
//     replaced there, never repeated.
//   PipeWire: a drop-in of its own, velmorra-virtual-cable.conf, in the
//     user's pipewire-pulse.conf.d ($XDG_CONFIG_HOME/pipewire, else
//     ~/.config/pipewire).
// Files are replaced atomically (a temporary file in the same folder,
// renamed over them); nothing else is written. Control code only.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform::pulse {

inline constexpr std::string_view kCableSinkName = "velmorra_cable_input";
inline constexpr std::string_view kCableSourceName = "velmorra_cable_output";
inline constexpr std::string_view kCableSinkDescription = "CABLE Input (VB-Audio Virtual Cable)";
inline constexpr std::string_view kCableSourceDescription = "CABLE Output (VB-Audio Virtual Cable)";

// One load-module: the module's name and its arguments as the server parses them.
struct ServerModule {
  std::string name;
  std::string arguments;
};
// The cable's playback side: a 48 kHz null sink.
ServerModule cable_sink_module();
// Its recording side: a remap source of `sink`'s monitor.
ServerModule cable_source_module(std::string_view sink);

enum class ServerKind { PulseAudio, PipeWire };
// From the server's self-description ("pulseaudio", "PulseAudio (on PipeWire 0.3.65)").
ServerKind server_kind_of(std::string_view server_name);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);

// The file of the user's configuration that `kind` reads at its start and
// that keeps the cable; an error text when the environment names no home.
std::expected<std::filesystem::path, std::string> cable_config_file(ServerKind kind, const EnvLookup& env);

// The per-user default.pa with the cable's block: `existing` (the file as it
// is, if any) with the block replaced or appended; a new file includes the
// system's configuration first.
std::string default_pa_with_cable(const std::optional<std::string>& existing);
// The pipewire-pulse drop-in that loads the cable.
std::string pipewire_cable_drop_in();

// Writes the cable into `file` of the user's configuration for `kind`,
// atomically and keeping the file's permissions; an unchanged file is not
// rewritten. A default.pa that is a link is written through only into a
// regular file of this user's (any other link, or anything at `file` that is
// not a regular file, is left as it is and is an error); a link at the
// drop-in's name is replaced, never followed. The path written, or a text
// naming the file and why.
std::expected<std::filesystem::path, std::string> keep_cable(ServerKind kind, const std::filesystem::path& file);

}  // namespace quorvane::platform::pulse
