#pragma once
// The script that defines window.__VELMORRA_BRIDGE__, injected into the top
// frame of the application origin before any page script runs. It talks to
// the native side through one reply-capable message handler (JSON text in,
// JSON text {"ok": value} or {"err": text} back; every message starts with
// the key the script was made with, see bridge_message.hpp) and receives events
// through a delivery function that the shell calls with data, never with
// script text.
#include <string>
#include <string_view>

namespace quorvane::shell {

// Name of the script message handler.
inline constexpr std::string_view kMessageHandlerName = "velmorra";
// Name of the window function that takes a JSON batch of [event, payload] pairs.
inline constexpr std::string_view kDeliverFunction = "__velmorraDeliver";

// `key`: hex digits from make_bridge_key(). This build's facts are written in
// too (updater.configured: false when the build has no update host or no
// public key).
std::string bridge_script(std::string_view key);

}  // namespace quorvane::shell
