#include "platform/pulse/pulse_host.hpp"

#include <algorithm>

#include "platform/pulse/cable_config.hpp"
#include "platform/pulse/pulse_device.hpp"
#include "platform/pulse/pulse_device_watch.hpp"
#include "platform/pulse/pulse_query.hpp"

namespace quorvane::platform::pulse {
namespace {

std::expected<std::unique_ptr<PulseLoop>, HostError> connect(const PulseConnectionConfig& config) {
  return PulseLoop::connect(config.server, kPulseClientName, config.timeout);
}

// The server's default of a direction leads its list (the rest keep the
// server's order), so a first-run choice of "the first device" is the one the
// desktop already uses. A default the list lacks changes nothing.
void put_default_first(std::vector<NodeInfo>& nodes, const std::string& default_name) {
  if (default_name.empty()) return;
  auto found = std::ranges::find(nodes, default_name, &NodeInfo::name);
  if (found != nodes.end()) std::rotate(nodes.begin(), found, found + 1);
}

// How the server describes itself, or an empty description when it does not
// say: no defaults (the order then stays the server's; listing never fails
// for it), and no native PipeWire streams.
ServerInfo info_or_none(PulseLoop& loop) {
  auto info = server_info(loop);
  return info ? std::move(*info) : ServerInfo{};
}

ServerIdentity identity_of(const ServerInfo& info) {
  return ServerIdentity{!info.name.empty() && server_kind_of(info.name) == ServerKind::PipeWire, info.cookie};
}

void append_inputs(const std::shared_ptr<const PulseConnectionConfig>& config, const ServerInfo& server,
                   std::vector<NodeInfo> sources, std::vector<DevicePtr>& out) {
  for (auto& source : sources) {
    if (source.is_monitor) continue;  // a sink's monitor is not a microphone
    out.push_back(std::make_shared<PulseDevice>(config, std::move(source), Direction::Input, identity_of(server)));
  }
}

void append_outputs(const std::shared_ptr<const PulseConnectionConfig>& config, const ServerInfo& server,
                    std::vector<NodeInfo> sinks, std::vector<DevicePtr>& out) {
  for (auto& sink : sinks) {
    out.push_back(std::make_shared<PulseDevice>(config, std::move(sink), Direction::Output, identity_of(server)));
  }
}

}  // namespace

PulseHost::PulseHost(PulseHostOptions options) {
  auto config = std::make_shared<PulseConnectionConfig>();
  config->server = std::move(options.server);
  config->timeout = options.timeout;
  config->playback_settle = options.playback_settle;
  config->native_pipewire_streams = options.native_pipewire_streams;
  config_ = std::move(config);
}

std::expected<std::vector<DevicePtr>, HostError> PulseHost::devices() {
  auto loop = connect(*config_);
  if (!loop) return std::unexpected(loop.error());
  auto sources = list_sources(**loop);
  if (!sources) return std::unexpected(sources.error());
  auto sinks = list_sinks(**loop);
  if (!sinks) return std::unexpected(sinks.error());
  const ServerInfo server = info_or_none(**loop);
  put_default_first(*sources, server.defaults.source);
  put_default_first(*sinks, server.defaults.sink);
  std::vector<DevicePtr> out;
  append_inputs(config_, server, std::move(*sources), out);
  append_outputs(config_, server, std::move(*sinks), out);
  return out;
}

std::expected<std::vector<DevicePtr>, HostError> PulseHost::devices_of(Direction direction) {
  auto loop = connect(*config_);
  if (!loop) return std::unexpected(loop.error());
  std::vector<DevicePtr> out;
  if (direction == Direction::Input) {
    auto sources = list_sources(**loop);
    if (!sources) return std::unexpected(sources.error());
    const ServerInfo server = info_or_none(**loop);
    put_default_first(*sources, server.defaults.source);
    append_inputs(config_, server, std::move(*sources), out);
  } else {
    auto sinks = list_sinks(**loop);
    if (!sinks) return std::unexpected(sinks.error());
    const ServerInfo server = info_or_none(**loop);
    put_default_first(*sinks, server.defaults.sink);
    append_outputs(config_, server, std::move(*sinks), out);
  }
  return out;
}

DevicePtr PulseHost::default_device(Direction direction) {
  auto loop = connect(*config_);
  if (!loop) return nullptr;
  auto server = server_info(**loop);
  if (!server) return nullptr;
  const std::string& wanted = direction == Direction::Input ? server->defaults.source : server->defaults.sink;
  if (wanted.empty()) return nullptr;
  auto nodes = direction == Direction::Input ? list_sources(**loop) : list_sinks(**loop);
  if (!nodes) return nullptr;
  for (auto& node : *nodes) {
    if (node.name != wanted) continue;
    // A monitor as the default source is not one of this host's inputs.
    if (node.is_monitor) return nullptr;
    return std::make_shared<PulseDevice>(config_, std::move(node), direction, identity_of(*server));
  }
  return nullptr;
}

std::unique_ptr<DeviceWatch> PulseHost::watch_devices(DeviceChangeCallback on_change) {
  return PulseDeviceWatch::start(config_, std::move(on_change));
}

std::string PulseHost::server_name() {
  auto loop = connect(*config_);
  if (!loop) return {};
  auto info = server_info(**loop);
  if (!info) return {};
  // PipeWire's PulseAudio server says "PulseAudio (on PipeWire x.y.z)": the server is PipeWire.
  return server_kind_of(info->name) == ServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

std::expected<void, ProAudioFailure> PulseHost::join_pro_audio_class() { return join_realtime_class(); }

}  // namespace quorvane::platform::pulse
