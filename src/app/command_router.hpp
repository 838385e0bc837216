#pragma once
// The command router: the one handler of the page's named commands. It knows
// the 59 commands of the command table, takes each argument out of the
// call's JSON object by its key (or injects it from the application state),
// runs the body at once on the calling thread (synchronous commands), in
// arrival order on its own serial thread (synchronous commands that may wait
// for the engine's child process) or as a task on its worker pool, and
// answers every call it accepts exactly once. Voice downloads, each of which
// may wait minutes on a slow host, are tasks on a small pool of their own, so
// that however many are waiting the other tasks still find workers.
//
// The router does not know the window: the desktop shell and the command
// harness call `dispatch` from their event-loop thread; events leave through
// the EventSink of the application state.
//
// Thread safety: `dispatch` may be called from any thread, but synchronous
// bodies run on the caller's thread and block it until they answer. The answer
// callback of a task or a serial command runs on a worker thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command_payload.hpp"

namespace quorvane::app {

// One answer, already written as compact JSON text: on success the body's
// value (null when it has none; non-finite numbers as null), on failure one
// JSON string (invalid UTF-8 replaced by U+FFFD).
struct CommandAnswer {
  bool ok = false;
  std::string json;
};

// Called exactly once per accepted call, from the dispatching thread
// (synchronous commands) or a worker thread (tasks, serial commands).
using AnswerFn = std::function<void(CommandAnswer)>;

// The shell's answer to a name that is not one of the commands.
std::string command_not_found_text(std::string_view name);  // "Command {} not found"

class WorkerPool;

class CommandRouter {
 public:
  explicit CommandRouter(std::shared_ptr<AppState> state);
  // Waits until every task has answered.
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Whether `name` is one of the commands (exact, case-sensitive).
  static bool handles(std::string_view name);

  // False: not one of the commands; nothing is answered (the shell answers
  // command_not_found_text). True: `answer` is, or will be, called once.
  bool dispatch(std::string_view name, CommandPayload payload, AnswerFn answer);

  // Convenience for callers holding JSON text: parses it (a text that is not
  // JSON is answered as a failed payload) and dispatches.
  bool dispatch_text(std::string_view name, std::string_view args_json, AnswerFn answer);

  // Blocks until the call has been answered and gives the answer as a value:
  // the parsed JSON value, or the error text. A name that is not a command
  // answers command_not_found_text.
  std::expected<nlohmann::ordered_json, std::string> invoke(std::string_view name, std::string_view args_json = "{}");

  // Blocks until every task and serial command accepted so far has answered.
  void wait_idle();

  AppState& state() { return *state_; }

 private:
  std::shared_ptr<AppState> state_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<WorkerPool> serial_;     // one worker: serial commands in arrival order
  std::unique_ptr<WorkerPool> downloads_;  // voice downloads; more wait for a free worker
};

}  // namespace quorvane::app
