#pragma once
// The script that defines window.__VELMORRA_BRIDGE__, injected into the top
// frame of the application origin before any page script runs. It talks to
// the native side through one reply-capable message handler (JSON text in,
// JSON text {"ok": value} or {"err": text} back) and receives events through a
// delivery function that the shell calls with data, never with script text.
#include <string_view>

namespace quorvane::shell {

// Name of the script message handler.
inline constexpr std::string_view kMessageHandlerName = "velmorra";
// Name of the window function that takes a JSON batch of [event, payload] pairs.
inline constexpr std::string_view kDeliverFunction = "__velmorraDeliver";

std::string_view bridge_script();

}  // namespace quorvane::shell
