#pragma once
// The server queries the host needs: sinks, sources and the default names.
// Control code only; each query is one bounded wait on the server.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pulse_loop.hpp"

namespace quorvane::platform::pulse {

// A sink or a source as the server describes it.
struct NodeInfo {
  std::string name;         // the server's name: the part of the id after "pulse:"
  std::string description;  // the human name
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
  bool is_monitor = false;  // a sink's monitor source
  uint32_t index = PA_INVALID_INDEX;
  uint32_t owner_module = PA_INVALID_INDEX;    // the module that made it, if any
  uint32_t monitor_source = PA_INVALID_INDEX;  // a sink's: the index of its monitor source
};

struct ServerDefaults {
  std::string sink;    // empty when the server has none
  std::string source;
};

// How the server describes itself.
struct ServerInfo {
  std::string name;  // "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"
  std::string user;  // the user the server runs as
  uint32_t cookie = 0;  // tells this server from others (PipeWire reports its own core's)
  ServerDefaults defaults;
};

std::expected<std::vector<NodeInfo>, HostError> list_sinks(PulseLoop& loop);
std::expected<std::vector<NodeInfo>, HostError> list_sources(PulseLoop& loop);
std::expected<ServerInfo, HostError> server_info(PulseLoop& loop);

// Loads a module with its arguments; the module's index.
std::expected<uint32_t, HostError> load_module(PulseLoop& loop, const std::string& name, const std::string& arguments);
// Unloads a module by its index.
std::expected<void, HostError> unload_module(PulseLoop& loop, uint32_t index);

}  // namespace quorvane::platform::pulse
