#include "platform/pulse/pulse_cable.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "platform/pulse/pulse_loop.hpp"
#include "platform/pulse/pulse_query.hpp"

namespace quorvane::platform::pulse {
namespace {

std::unexpected<CableInstallError> not_created(std::string reason) {
  return std::unexpected(CableInstallError{CableInstallError::NotCreated{std::move(reason)}});
}

// A node of the cable: ours by name, or one that carries the cable's
// description (made by the user or an earlier version).
const NodeInfo* find_cable_node(const std::vector<NodeInfo>& nodes, std::string_view name,
                                std::string_view description) {
  auto found = std::ranges::find_if(nodes, [&](const NodeInfo& node) {
    return !node.is_monitor && (node.name == name || node.description == description);
  });
  return found == nodes.end() ? nullptr : &*found;
}

std::string own_user_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

// Whether the server reads this user's configuration when it starts: a local
// server running as this user (not a system-wide or remote one).
bool reads_our_configuration(PulseLoop& loop, const ServerInfo& server) {
  bool local = false;
  {
    PulseLoop::Lock lock(loop);
    local = pa_context_is_local(loop.context()) == 1;
  }
  return local && !server.user.empty() && server.user == own_user_name();
}

// Undoes this install's modules, newest first; best effort.
void unload_all(PulseLoop& loop, const std::vector<uint32_t>& loaded) {
  for (auto index = loaded.rbegin(); index != loaded.rend(); ++index) {
    if (auto unloaded = unload_module(loop, *index); !unloaded) {
      diag::linef("[quorvane] virtual cable: could not unload module {}: {}", *index, unloaded.error().text);
    }
  }
}

}  // namespace

std::expected<void, CableInstallError> PulseCableInstaller::install() {
  auto loop = PulseLoop::connect(options_.server, kPulseClientName, options_.timeout);
  if (!loop) return not_created(loop.error().text);
  auto server = server_info(**loop);
  if (!server) return not_created(server.error().text);
  auto sinks = list_sinks(**loop);
  if (!sinks) return not_created(sinks.error().text);
  auto sources = list_sources(**loop);
  if (!sources) return not_created(sources.error().text);

  std::vector<uint32_t> loaded;
  std::string sink_name;
  if (const NodeInfo* sink = find_cable_node(*sinks, kCableSinkName, kCableSinkDescription)) {
    sink_name = sink->name;
  } else {
    const ServerModule module = cable_sink_module();
    auto index = load_module(**loop, module.name, module.arguments);
    if (!index) return not_created(fmt::format("{}: {}", module.name, index.error().text));
    loaded.push_back(*index);
    sink_name = kCableSinkName;
  }
  std::string source_name;
  if (const NodeInfo* source = find_cable_node(*sources, kCableSourceName, kCableSourceDescription)) {
    source_name = source->name;
  } else {
    const ServerModule module = cable_source_module(sink_name);
    auto index = load_module(**loop, module.name, module.arguments);
    if (!index) {
      unload_all(**loop, loaded);
      return not_created(fmt::format("{}: {}", module.name, index.error().text));
    }
    loaded.push_back(*index);
    source_name = kCableSourceName;
  }

  // A cable someone else made is theirs to keep or not.
  if (sink_name != kCableSinkName || source_name != kCableSourceName) return {};
  if (!reads_our_configuration(**loop, *server)) {
    diag::linef(
        "[quorvane] virtual cable: the audio server ({}, user {}) does not read this user's configuration; "
        "the cable lasts until it restarts",
        server->name, server->user);
    return {};
  }
  const ServerKind kind = server_kind_of(server->name);
  auto file = cable_config_file(kind, options_.env);
  auto kept =
      file ? keep_cable(kind, *file) : std::expected<std::filesystem::path, std::string>(std::unexpected(file.error()));
  if (!kept) {
    unload_all(**loop, loaded);
    return not_created("could not keep it for the next start of the server: " + kept.error());
  }
  return {};
}

}  // namespace quorvane::platform::pulse
