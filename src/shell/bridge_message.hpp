#pragma once
// The one reader of what the page posts to the bridge. Every message passes
// here before anything else looks at it: it must carry the key that only the
// top frame's bridge script holds, and it is bounded in size and nesting
// (including a command's argument text carried inside it), so that no later
// step copies or walks an unbounded value.
//
// Wire form: the key, then the JSON text of one of
//   {"kind": "invoke",   "cmd": name,   "args": "<argument JSON text>"}
//   {"kind": "emit",     "event": name, "payload": value}      (payload may be absent)
//   {"kind": "facility", "call": name,  "args": {…}}           (args may be absent)
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::shell {

// No message the page makes comes near these: the longest is a clip's text
// (at most 5,000 characters, escaped twice), the deepest a dialog's filters.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1 << 20;
inline constexpr std::size_t kMaxBridgeNesting = 64;

struct BridgeMessage {
  enum class Kind { Invoke, Emit, Facility };
  Kind kind = Kind::Invoke;
  std::string name;       // the command, event or facility call
  std::string args_json;  // Invoke: the command's argument text, already bounded
  nlohmann::json value;   // Emit: the payload (null when absent); Facility: the arguments (an object)
};

// A fresh key for the bridge script: 64 hex digits from the system's random source.
std::string make_bridge_key();

// The error is the text answered to the sender.
std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text, std::string_view key);

}  // namespace quorvane::shell
