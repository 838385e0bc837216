#pragma once
// One listing query on the server (sinks, sources, modules, recording
// streams...): the server calls back once per item and once at the end;
// each item is converted as it comes. Control code; one bounded wait.
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pulse_loop.hpp"

namespace quorvane::platform::pulse {

namespace list_detail {

template <typename Item, typename Info>
struct Listed {
  pa_threaded_mainloop* mainloop = nullptr;
  Item (*convert)(const Info&) = nullptr;
  std::vector<Item> items;
  bool failed = false;
};

template <typename Item, typename Info>
void on_item(pa_context*, const Info* info, int eol, void* userdata) {
  auto* listed = static_cast<Listed<Item, Info>*>(userdata);
  if (eol < 0) {
    listed->failed = true;
  } else if (eol == 0 && info != nullptr) {
    listed->items.push_back(listed->convert(*info));
  }
  PulseLoop::signal(listed->mainloop);
}

}  // namespace list_detail

// `start` is the libpulse call that lists (pa_context_get_sink_info_list and
// the like); `what` names the query in the time-out's text.
template <typename Item, typename Info, typename Callback>
std::expected<std::vector<Item>, HostError> list_all(PulseLoop& loop, std::string_view what,
                                                     pa_operation* (*start)(pa_context*, Callback, void*),
                                                     Item (*convert)(const Info&)) {
  PulseLoop::Lock lock(loop);
  list_detail::Listed<Item, Info> listed{loop.mainloop(), convert, {}, false};
  pa_operation* operation = start(loop.context(), &list_detail::on_item<Item, Info>, &listed);
  if (operation == nullptr) return std::unexpected(HostError{loop.last_error()});
  if (!loop.wait_operation(operation)) return std::unexpected(HostError{loop.timeout_text(what)});
  if (listed.failed) return std::unexpected(HostError{loop.last_error()});
  return std::move(listed.items);
}

}  // namespace quorvane::platform::pulse
