#include "app/command_router.hpp"

#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "app/worker_pool.hpp"
#include "common/diag.hpp"
#include "common/text.hpp"

namespace quorvane::app {

using nlohmann::ordered_json;

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

// Compact JSON; the writer puts null for a non-finite number and U+FFFD for
// invalid UTF-8 in a string, so writing never fails.
std::string write_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// However an error text was built, the page never gets megabytes of it back.
constexpr size_t kErrorAnswerLimit = 4096;  // Unicode scalar values

CommandAnswer error_answer(std::string_view text) {
  return CommandAnswer{false, write_json(ordered_json(bounded_text(text, kErrorAnswerLimit)))};
}

CommandAnswer answer_of(const CommandResult& result) {
  if (!result) return error_answer(result.error());
  return CommandAnswer{true, write_json(*result)};
}

// An answer callback that throws must not take the caller (or a worker) down.
void deliver(const AnswerFn& answer, CommandAnswer value, std::string_view name) {
  try {
    answer(std::move(value));
  } catch (const std::exception& e) {
    diag::linef("[quorvane] answer to command {} could not be delivered: {}", name, e.what());
  } catch (...) {
    diag::linef("[quorvane] answer to command {} could not be delivered", name);
  }
}

// Downloads in flight at once; later ones queue. A stalled one ends at its
// no-data time-out, so the queue always moves.
constexpr size_t kDownloadWorkers = 4;

bool is_download(std::string_view name) { return name == "download_starter_voice" || name == "download_premium_voice"; }

}  // namespace

// Extraction in row order, then the body; whatever is thrown becomes an
// error answer, so the call is always answered.
CommandAnswer run_command(const CommandSpec& spec, const CommandPayload& payload, AppState& state) {
  try {
    std::vector<ArgValue> values;
    values.reserve(spec.args.size());
    for (const ArgSpec& arg : spec.args) {
      auto value = extract_arg(spec.name, arg, payload, state);
      if (!value) return error_answer(value.error());
      values.push_back(std::move(*value));
    }
    return answer_of(spec.body(state, CallArgs(std::move(values))));
  } catch (const std::exception& e) {
    diag::linef("[quorvane] command {} failed with an exception: {}", spec.name, e.what());
    return error_answer(fmt::format("internal error: {}", e.what()));
  } catch (...) {
    diag::linef("[quorvane] command {} failed with an unknown exception", spec.name);
    return error_answer("internal error: unknown exception");
  }
}

CommandRouter::CommandRouter(std::shared_ptr<AppState> state)
    : state_(std::move(state)),
      pool_(std::make_unique<WorkerPool>("quorvane-cmd-task")),
      serial_(std::make_unique<WorkerPool>("quorvane-cmd-serial", 1)),
      downloads_(std::make_unique<WorkerPool>("quorvane-cmd-dl", kDownloadWorkers)) {}

CommandRouter::~CommandRouter() {
  serial_.reset();
  downloads_.reset();
  pool_.reset();
}

bool CommandRouter::handles(std::string_view name) { return find_command(name) != nullptr; }

bool CommandRouter::dispatch(std::string_view name, CommandPayload payload, AnswerFn answer) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  if (spec->runs == Runs::Sync) {
    deliver(answer, run_command(*spec, payload, *state_), spec->name);
    return true;
  }
  WorkerPool& runner = spec->runs == Runs::Serial ? *serial_ : is_download(spec->name) ? *downloads_ : *pool_;
  runner.submit([spec, payload = std::move(payload), answer = std::move(answer), state = state_]() mutable {
    deliver(answer, run_command(*spec, payload, *state), spec->name);
  });
  return true;
}

bool CommandRouter::dispatch_text(std::string_view name, std::string_view args_json, AnswerFn answer) {
  if (!handles(name)) return false;
  auto args = parse_json_args(args_json);
  if (!args) {
    deliver(answer, error_answer(fmt::format("invalid args for command `{}`: {}", name, args.error())), name);
    return true;
  }
  return dispatch(name, std::move(*args), std::move(answer));
}

std::expected<ordered_json, std::string> CommandRouter::invoke(std::string_view name, std::string_view args_json) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  if (!dispatch_text(name, args_json, [promise](CommandAnswer a) { promise->set_value(std::move(a)); })) {
    return std::unexpected(command_not_found_text(name));
  }
  CommandAnswer answer = future.get();
  ordered_json value = ordered_json::parse(answer.json);
  if (answer.ok) return value;
  return std::unexpected(value.get<std::string>());
}

void CommandRouter::wait_idle() {
  serial_->wait_idle();
  downloads_->wait_idle();
  pool_->wait_idle();
}

}  // namespace quorvane::app
