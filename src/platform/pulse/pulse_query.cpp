/*
 * Runs single queries and module commands against the server as blocking calls. Each one takes the
 * loop's lock, starts a libpulse operation with a result on its own stack, and waits while the
 * callback on the loop's thread fills it in. A call can fail at three points: the operation does
 * not start, the wait times out, or the server answers with a failure. The sink and source
 * listings leave these steps to the shared list template and supply just the conversion.
 */
#include "platform/pulse/pulse_query.hpp"

#include "platform/pulse/pulse_list.hpp"

namespace quorvane::platform::pulse {
namespace {

// Copies the strings, since libpulse's info is valid only during the callback; a null name or
// description becomes empty.
NodeInfo node_of(const pa_sink_info& info) {
  NodeInfo node;
  node.name = info.name != nullptr ? info.name : "";
  node.description = info.description != nullptr ? info.description : "";
  node.spec = info.sample_spec;
  node.channel_map = info.channel_map;
  node.is_monitor = false;
  node.index = info.index;
  node.owner_module = info.owner_module;
  node.monitor_source = info.monitor_source;
  return node;
}

NodeInfo node_of(const pa_source_info& info) {
  NodeInfo node;
  node.name = info.name != nullptr ? info.name : "";
  node.description = info.description != nullptr ? info.description : "";
  node.spec = info.sample_spec;
  node.channel_map = info.channel_map;
  // A source that monitors no sink carries PA_INVALID_INDEX here, so any other index marks a
  // monitor.
  node.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  node.index = info.index;
  node.owner_module = info.owner_module;
  return node;
}

// `answered` tells a failed query from a server that replied but left its names unset.
struct InfoResult {
  pa_threaded_mainloop* mainloop = nullptr;
  ServerInfo info;
  bool answered = false;
};

// A null info means the query failed; the caller is still signalled, so it reports the error
// without waiting for the time-out.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* result = static_cast<InfoResult*>(userdata);
  if (info != nullptr) {
    result->answered = true;
    if (info->server_name != nullptr) result->info.name = info->server_name;
    if (info->user_name != nullptr) result->info.user = info->user_name;
    result->info.cookie = info->cookie;
    // Without a default the name stays empty, which is how callers see that there is none.
    if (info->default_sink_name != nullptr) result->info.defaults.sink = info->default_sink_name;
    if (info->default_source_name != nullptr) result->info.defaults.source = info->default_source_name;
  }
  PulseLoop::signal(result->mainloop);
}

struct IndexResult {
  pa_threaded_mainloop* mainloop = nullptr;
  uint32_t index = PA_INVALID_INDEX;
};

struct SuccessResult {
  pa_threaded_mainloop* mainloop = nullptr;
  bool success = false;
};

}  // namespace

std::expected<std::vector<NodeInfo>, HostError> list_sinks(PulseLoop& loop) {
  // The explicit template arguments select the `node_of` overload that takes a sink.
  return list_all<NodeInfo, pa_sink_info>(loop, "list its sinks", &pa_context_get_sink_info_list, &node_of);
}

std::expected<std::vector<NodeInfo>, HostError> list_sources(PulseLoop& loop) {
  return list_all<NodeInfo, pa_source_info>(loop, "list its sources", &pa_context_get_source_info_list, &node_of);
}

std::expected<ServerInfo, HostError> server_info(PulseLoop& loop) {
  PulseLoop::Lock lock(loop);
  InfoResult result{loop.mainloop(), {}, false};
  pa_operation* operation = pa_context_get_server_info(loop.context(), on_server_info, &result);
  // The error is read while the lock is still held, so no other call on this context can replace
  // it first.
  if (operation == nullptr) return std::unexpected(HostError{loop.last_error()});
  if (!loop.wait_operation(operation)) return std::unexpected(HostError{loop.timeout_text("describe itself")});
  if (!result.answered) return std::unexpected(HostError{loop.last_error()});
  return std::move(result.info);
}

std::expected<uint32_t, HostError> load_module(PulseLoop& loop, const std::string& name, const std::string& arguments) {
  PulseLoop::Lock lock(loop);
  // Starts out invalid, the same value libpulse passes when loading fails, so one test below
  // covers both.
  IndexResult result{loop.mainloop(), PA_INVALID_INDEX};
  pa_operation* operation = pa_context_load_module(
      loop.context(), name.c_str(), arguments.c_str(),
      [](pa_context*, uint32_t index, void* userdata) {
        auto* result = static_cast<IndexResult*>(userdata);
        result->index = index;
        PulseLoop::signal(result->mainloop);
      },
      &result);
  if (operation == nullptr) return std::unexpected(HostError{loop.last_error()});
  // A time-out cancels only the wait for the answer; the request may already have reached the
  // server, so the module can still end up loaded with its index unknown here.
  if (!loop.wait_operation(operation)) return std::unexpected(HostError{loop.timeout_text("load " + name)});
  if (result.index == PA_INVALID_INDEX) return std::unexpected(HostError{loop.last_error()});
  return result.index;
}

std::expected<void, HostError> unload_module(PulseLoop& loop, uint32_t index) {
  PulseLoop::Lock lock(loop);
  SuccessResult result{loop.mainloop(), false};
  pa_operation* operation = pa_context_unload_module(
      loop.context(), index,
      [](pa_context*, int success, void* userdata) {
        auto* result = static_cast<SuccessResult*>(userdata);
        // libpulse reports success as a nonzero int; the flag stays false if the callback does not
        // run.
        result->success = success != 0;
        PulseLoop::signal(result->mainloop);
      },
      &result);
  if (operation == nullptr) return std::unexpected(HostError{loop.last_error()});
  if (!loop.wait_operation(operation)) return std::unexpected(HostError{loop.timeout_text("unload a module")});
  if (!result.success) return std::unexpected(HostError{loop.last_error()});
  return {};
}

}  // namespace quorvane::platform::pulse
