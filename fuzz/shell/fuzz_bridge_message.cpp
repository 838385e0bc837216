// Arbitrary text posted to the bridge, with and without the key. Without it
// nothing is read; with it, whatever is read stays within the bounds and
// reads back the same once written out again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_message.hpp"

using namespace quorvane::shell;

namespace {

const std::string kKey(64, 'k');

// Containers nested in `value`, walked without recursion.
size_t depth_of(const nlohmann::json& value) {
  size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.starts_with(kKey) && read_bridge_message(text, kKey)) std::abort();

  auto read = read_bridge_message(kKey + std::string(text), kKey);
  if (!read) return 0;
  if (text.size() > kMaxBridgeMessageBytes) std::abort();
  // The message itself is one level; what it carries stays within the rest.
  if (depth_of(read->value) >= kMaxBridgeNesting) std::abort();

  nlohmann::json again{{"kind", "emit"}, {"event", read->name}};
  switch (read->kind) {
    case BridgeMessage::Kind::Invoke:
      again = {{"kind", "invoke"}, {"cmd", read->name}, {"args", read->args_json}};
      break;
    case BridgeMessage::Kind::Emit: again["payload"] = read->value; break;
    case BridgeMessage::Kind::Facility:
      again = {{"kind", "facility"}, {"call", read->name}, {"args", read->value}};
      break;
  }
  const std::string written = again.dump();
  if (written.size() > kMaxBridgeMessageBytes) return 0;  // numbers may be written longer than given
  auto reread = read_bridge_message(kKey + written, kKey);
  if (!reread || reread->kind != read->kind || reread->name != read->name || reread->args_json != read->args_json ||
      reread->value != read->value)
    std::abort();
  return 0;
}
