#include "platform/pulse/server_modules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/pulse/pulse_query.hpp"

namespace quorvane::platform::pulse {
namespace {

template <typename Item>
struct Listed {
  pa_threaded_mainloop* mainloop = nullptr;
  std::vector<Item> items;
  bool failed = false;
};

ModuleInfo item_of(const pa_module_info& info) {
  return ModuleInfo{info.index, info.name != nullptr ? info.name : "", info.argument != nullptr ? info.argument : ""};
}

RecordingInfo item_of(const pa_source_output_info& info) { return RecordingInfo{info.owner_module, info.source}; }

template <typename Item, typename Info>
void on_item(pa_context*, const Info* info, int eol, void* userdata) {
  auto* listed = static_cast<Listed<Item>*>(userdata);
  if (eol < 0) {
    listed->failed = true;
  } else if (eol == 0 && info != nullptr) {
    listed->items.push_back(item_of(*info));
  }
  PulseLoop::signal(listed->mainloop);
}

template <typename Item, typename Info, typename Callback>
std::expected<std::vector<Item>, HostError> list_all(PulseLoop& loop, std::string_view what,
                                                     pa_operation* (*start)(pa_context*, Callback, void*)) {
  PulseLoop::Lock lock(loop);
  Listed<Item> listed{loop.mainloop(), {}, false};
  pa_operation* operation = start(loop.context(), &on_item<Item, Info>, &listed);
  if (operation == nullptr) return std::unexpected(HostError{loop.last_error()});
  if (!loop.wait_operation(operation)) return std::unexpected(HostError{loop.timeout_text(what)});
  if (listed.failed) return std::unexpected(HostError{loop.last_error()});
  return std::move(listed.items);
}

}  // namespace

std::expected<std::vector<ModuleInfo>, HostError> list_modules(PulseLoop& loop) {
  return list_all<ModuleInfo, pa_module_info>(loop, "list its modules", &pa_context_get_module_info_list);
}

std::expected<std::vector<RecordingInfo>, HostError> list_recordings(PulseLoop& loop) {
  return list_all<RecordingInfo, pa_source_output_info>(loop, "list its recording streams",
                                                        &pa_context_get_source_output_info_list);
}

std::expected<std::vector<uint32_t>, HostError> unload_if_made(PulseLoop& loop, std::string_view name,
                                                               std::string_view arguments,
                                                               const std::vector<ModuleInfo>& before) {
  auto now = list_modules(loop);
  if (!now) return std::unexpected(now.error());
  std::vector<uint32_t> unloaded;
  for (const ModuleInfo& found : *now) {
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
