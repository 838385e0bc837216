#pragma once
// The command table: every command the page may call, with its arguments by
// key and kind in extraction order, whether it runs synchronously (on the
// calling event-loop thread, or in order on the router's own thread) or as a
// task, and its body.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command_args.hpp"
#include "app/command_router.hpp"

namespace quorvane::app {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// Sync: at once on the calling (event-loop) thread, answered before dispatch
// returns. Serial: a synchronous command whose body may wait for the engine's
// child process, the audio thread or the audio server (each bounded only by
// its time-out); it runs on the router's own thread instead, one at a time
// in arrival order, so the page's thread never waits and the routing and
// device commands keep their order. Task: on the worker pool.
enum class Runs : uint8_t { Sync, Serial, Task };

// The extracted arguments of one call, by their position in the row.
class CallArgs {
 public:
  explicit CallArgs(std::vector<ArgValue> values) : values_(std::move(values)) {}
  template <typename T>
  const T& get(size_t i) const {
    return std::get<T>(values_.at(i));
  }
  const std::string& str(size_t i) const { return get<std::string>(i); }

 private:
  std::vector<ArgValue> values_;
};

using CommandBody = CommandResult (*)(AppState& app, const CallArgs& args);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  CommandBody body;
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive; null when the name is not a command.
const CommandSpec* find_command(std::string_view name);

// One call of one row: the arguments in row order (the first failure is the
// answer), then the body. Never throws: an exception from a body becomes the
// answer "internal error: {}".
CommandAnswer run_command(const CommandSpec& spec, const CommandPayload& payload, AppState& state);

}  // namespace quorvane::app
