#pragma once
// The server's modules and recording streams, as the virtual cable needs
// them: which modules are loaded with which arguments, and what each module's
// recording stream records (a remap source records its master through one).
// Control code only; each query is one bounded wait on the server.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pulse_loop.hpp"

namespace quorvane::platform::pulse {

struct ModuleInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;       // "module-null-sink"
  std::string arguments;  // as it was loaded
};

// A recording stream (a source output).
struct RecordingInfo {
  uint32_t owner_module = PA_INVALID_INDEX;  // the module that made it, if any
  uint32_t source = PA_INVALID_INDEX;        // what it records; none while not linked
};

std::expected<std::vector<ModuleInfo>, HostError> list_modules(PulseLoop& loop);
std::expected<std::vector<RecordingInfo>, HostError> list_recordings(PulseLoop& loop);

// After a load of module `name` with `arguments` failed or got no answer in
// time: looks for such a module that is not among `before` and unloads it,
// since a server that was only slow may have made it after all. The server
// answers one connection's requests in order, so on the connection that sent
// the load this look comes after the load itself. The modules unloaded; an
// error when the server does not answer the look or refuses an unload.
std::expected<std::vector<uint32_t>, HostError> unload_if_made(PulseLoop& loop, std::string_view name,
                                                               std::string_view arguments,
                                                               const std::vector<ModuleInfo>& before);

}  // namespace quorvane::platform::pulse
