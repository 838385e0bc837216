#include "platform/pulse/pulse_cable.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "platform/pulse/pulse_loop.hpp"
#include "platform/pulse/pulse_query.hpp"
#include "platform/pulse/server_modules.hpp"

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

// How long the server may take to connect a new recording side to the
// sink's monitor: on PipeWire its session manager links it, which a loaded
// machine may delay.
constexpr std::chrono::seconds kJoinWait{10};
constexpr std::chrono::milliseconds kJoinPoll{100};

// Whether the recording stream of `module` records `source`: how a remap
// source is joined to its master, on PulseAudio and on PipeWire alike.
bool records(const std::vector<RecordingInfo>& recordings, uint32_t module, uint32_t source) {
  return module != PA_INVALID_INDEX && source != PA_INVALID_INDEX &&
         std::ranges::any_of(recordings, [&](const RecordingInfo& recording) {
           return recording.owner_module == module && recording.source == source;
         });
}

// Whether `node` is all its module made, so that unloading the module
// removes that one device and nothing else.
bool alone_in_its_module(const NodeInfo& node, const std::vector<NodeInfo>& sinks,
                         const std::vector<NodeInfo>& sources) {
  auto other = [&](const NodeInfo& each) { return each.owner_module == node.owner_module && each.name != node.name; };
  return node.owner_module != PA_INVALID_INDEX && std::ranges::none_of(sinks, other) &&
         std::ranges::none_of(sources, [&](const NodeInfo& each) { return !each.is_monitor && other(each); });
}

// One install on one connection: what it loaded, so that a failed step
// undoes it.
class CableSteps {
 public:
  CableSteps(PulseLoop& loop, std::vector<ModuleInfo> modules_before)
      : loop_(loop), before_(std::move(modules_before)) {}

  const std::vector<uint32_t>& loaded() const { return loaded_; }

  // Loads `module`. One that failed or got no answer in time is looked for
  // once more and unloaded if a slow server made it after all.
  std::expected<uint32_t, std::string> load(const ServerModule& module) {
    auto index = load_module(loop_, module.name, module.arguments);
    if (index) {
      loaded_.push_back(*index);
      return *index;
    }
    const std::string reason = fmt::format("{}: {}", module.name, index.error().text);
    auto unloaded = unload_if_made(loop_, module.name, module.arguments, before_);
    if (!unloaded) {
      return std::unexpected(fmt::format("{}; it may still appear on the server: {}", reason, unloaded.error().text));
    }
    for (uint32_t made : *unloaded) {
      diag::linef("[quorvane] virtual cable: {} was loaded after all (module {}); unloaded it", module.name, made);
    }
    return std::unexpected(reason);
  }

  // Waits until the recording stream of `module` records `source`.
  bool joined(uint32_t module, uint32_t source) {
    const auto deadline = std::chrono::steady_clock::now() + kJoinWait;
    for (;;) {
      auto recordings = list_recordings(loop_);
      if (recordings && records(*recordings, module, source)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kJoinPoll);
    }
  }

  // Unloads this install's modules, newest first; best effort.
  void undo() {
    for (auto index = loaded_.rbegin(); index != loaded_.rend(); ++index) {
      if (auto unloaded = unload_module(loop_, *index); !unloaded) {
        diag::linef("[quorvane] virtual cable: could not unload module {}: {}", *index, unloaded.error().text);
      }
    }
    loaded_.clear();
  }

 private:
  PulseLoop& loop_;
  std::vector<ModuleInfo> before_;
  std::vector<uint32_t> loaded_;
};

// The index of `sink`'s monitor source.
std::expected<uint32_t, std::string> monitor_of(PulseLoop& loop, std::string_view sink) {
  auto sinks = list_sinks(loop);
  if (!sinks) return std::unexpected(sinks.error().text);
  auto found = std::ranges::find(*sinks, sink, &NodeInfo::name);
  if (found == sinks->end() || found->monitor_source == PA_INVALID_INDEX) {
    return std::unexpected(fmt::format("the sink {} has no monitor", sink));
  }
  return found->monitor_source;
}

}  // namespace

std::expected<CableLifetime, CableInstallError> PulseCableInstaller::install() {
  auto loop = PulseLoop::connect(options_.server, kPulseClientName, options_.timeout);
  if (!loop) return not_created(loop.error().text);
  auto server = server_info(**loop);
  if (!server) return not_created(server.error().text);
  auto modules = list_modules(**loop);
  if (!modules) return not_created(modules.error().text);
  auto sinks = list_sinks(**loop);
  if (!sinks) return not_created(sinks.error().text);
  auto sources = list_sources(**loop);
  if (!sources) return not_created(sources.error().text);
  CableSteps steps(**loop, std::move(*modules));
  auto failed = [&steps](std::string reason) {
    steps.undo();
    return not_created(std::move(reason));
  };

  std::string sink_name;
  if (const NodeInfo* sink = find_cable_node(*sinks, kCableSinkName, kCableSinkDescription)) {
    sink_name = sink->name;
  } else {
    auto made = steps.load(cable_sink_module());
    if (!made) return failed(made.error());
    sink_name = kCableSinkName;
  }
  auto monitor = monitor_of(**loop, sink_name);
  if (!monitor) return failed(monitor.error());

  // The recording side is used as it is only when it records the sink's
  // monitor: one left over from another sink (PipeWire keeps a remap source
  // whose sink was removed, and moves it to another sink) would give the
  // other applications something else than what Velmorra plays.
  std::string source_name;
  if (const NodeInfo* source = find_cable_node(*sources, kCableSourceName, kCableSourceDescription)) {
    auto recordings = list_recordings(**loop);
    if (!recordings) return failed(recordings.error().text);
    if (source->owner_module == PA_INVALID_INDEX || records(*recordings, source->owner_module, *monitor)) {
      // A source no module made cannot be looked into through the server.
      source_name = source->name;
    } else if (!alone_in_its_module(*source, *sinks, *sources)) {
      return failed(
          fmt::format("the source {} (\"{}\") records another device than {}.monitor, and its module has "
                      "other devices too: remove it and install again",
                      source->name, kCableSourceDescription, sink_name));
    } else if (auto unloaded = unload_module(**loop, source->owner_module); !unloaded) {
      return failed(fmt::format("the source {} records another device than {}.monitor and could not be removed: {}",
                                source->name, sink_name, unloaded.error().text));
    } else {
      diag::linef("[quorvane] virtual cable: the source {} recorded another device than {}.monitor; replaced it",
                  source->name, sink_name);
    }
  }
  if (source_name.empty()) {
    auto made = steps.load(cable_source_module(sink_name));
    if (!made) return failed(made.error());
    if (!steps.joined(*made, *monitor)) {
      return failed(fmt::format("the audio server did not connect {} to {}.monitor within {} s", kCableSourceName,
                                sink_name, kJoinWait.count()));
    }
    source_name = kCableSourceName;
  }

  if (sink_name != kCableSinkName || source_name != kCableSourceName) {
    // Part of it is someone else's: theirs to keep or not; ours is not kept
    // without the rest.
    return steps.loaded().empty() ? CableLifetime::Kept : CableLifetime::UntilServerRestart;
  }
  if (!reads_our_configuration(**loop, *server)) {
    diag::linef(
        "[quorvane] virtual cable: the audio server ({}, user {}) does not read this user's configuration; "
        "the cable lasts until it restarts",
        server->name, server->user);
    return CableLifetime::UntilServerRestart;
  }
  const ServerKind kind = server_kind_of(server->name);
  auto file = cable_config_file(kind, options_.env);
  auto kept =
      file ? keep_cable(kind, *file) : std::expected<std::filesystem::path, std::string>(std::unexpected(file.error()));
  if (!kept) return failed("could not keep it for the next start of the server: " + kept.error());
  return CableLifetime::Kept;
}

}  // namespace quorvane::platform::pulse
