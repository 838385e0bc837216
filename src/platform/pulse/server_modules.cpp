/*
 * Reads the server's lists into plain structs and cleans up after a module load whose outcome is
 * unknown. Each list function hands list_all a libpulse list call and a converter for one entry.
 * unload_if_made takes a fresh module list, compares it with the caller's earlier one and unloads
 * the new matches, so `before` must be taken ahead of the load.
 */
#include "platform/pulse/server_modules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/pulse/pulse_list.hpp"
#include "platform/pulse/pulse_query.hpp"

namespace quorvane::platform::pulse {
namespace {

// The argument text can be null, and a std::string must not be built from null.
ModuleInfo module_of(const pa_module_info& info) {
  return ModuleInfo{info.index, info.name != nullptr ? info.name : "", info.argument != nullptr ? info.argument : ""};
}

RecordingInfo recording_of(const pa_source_output_info& info) { return RecordingInfo{info.owner_module, info.source}; }

}  // namespace

std::expected<std::vector<ModuleInfo>, HostError> list_modules(PulseLoop& loop) {
  return list_all(loop, "list its modules", &pa_context_get_module_info_list, &module_of);
}

std::expected<std::vector<RecordingInfo>, HostError> list_recordings(PulseLoop& loop) {
  return list_all(loop, "list its recording streams", &pa_context_get_source_output_info_list, &recording_of);
}

std::expected<std::vector<uint32_t>, HostError> unload_if_made(PulseLoop& loop, std::string_view name,
                                                               std::string_view arguments,
                                                               const std::vector<ModuleInfo>& before) {
  auto now = list_modules(loop);
  if (!now) return std::unexpected(now.error());
  std::vector<uint32_t> unloaded;
  for (const ModuleInfo& found : *now) {
    // The index tells equal modules apart: with 5 listed before and 5 and 9 now, only 9 can be
    // unloaded.
    const bool new_one = std::ranges::none_of(before, [&](const ModuleInfo& m) { return m.index == found.index; });
    if (!new_one || found.name != name || found.arguments != arguments) continue;
    if (auto done = unload_module(loop, found.index); !done) {
      return std::unexpected(HostError{
          fmt::format("module {} was made after all and could not be unloaded: {}", found.index, done.error().text)});
    }
    unloaded.push_back(found.index);
  }
  return unloaded;
}

}  // namespace quorvane::platform::pulse
