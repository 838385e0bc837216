// command_harness: the application's commands without the window.
//
// Builds the application state as start-up and the set-up hook do, then reads
// one request per line from standard input:
//   {"id": N, "cmd": "name", "args": {...}}     ("args" absent: no arguments)
//   {"id": N, "cmd": "name", "bytes": [1, 2]}   (a raw-bytes payload)
// and writes one line per answer and per event to standard output, flushed at
// once:
//   {"id": N, "ok": value}   {"id": N, "err": "text"}   {"event": "name", "payload": value}
// Synchronous commands run on the reading thread, as on the shell's event
// loop; tasks answer from the router's workers in any order. At the end of
// the input it waits for every answer, then ends with status 0.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_setup.hpp"
#include "app/command_router.hpp"
#include "platform/process/child_process.hpp"

namespace {

using nlohmann::ordered_json;
using quorvane::app::CommandAnswer;

std::mutex g_out_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

class StdoutEventSink final : public quorvane::EventSink {
 public:
  void emit(const std::string& event, const ordered_json& payload) override {
    write_line("{\"event\":" + dump(ordered_json(event)) + ",\"payload\":" + dump(payload) + "}");
  }
};

void answer_line(const ordered_json& id, const CommandAnswer& answer) {
  write_line("{\"id\":" + dump(id) + (answer.ok ? ",\"ok\":" : ",\"err\":") + answer.json + "}");
}

void error_line(const ordered_json& id, const std::string& text) {
  write_line("{\"id\":" + dump(id) + ",\"err\":" + dump(ordered_json(text)) + "}");
}

void handle_line(quorvane::app::CommandRouter& router, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto request = quorvane::app::parse_json_args(line);
  if (!request) return error_line(nullptr, "unreadable request: " + request.error());
  if (!request->value.is_object()) return error_line(nullptr, "unreadable request: not an object");
  const ordered_json id = request->value.value("id", ordered_json(nullptr));
  const auto cmd = request->value.find("cmd");
  if (cmd == request->value.end() || !cmd->is_string()) return error_line(id, "unreadable request: no \"cmd\" text");
  const std::string name = cmd->get<std::string>();

  quorvane::app::CommandPayload payload;
  if (request->value.contains("bytes")) {
    quorvane::app::RawBytes raw;
    try {
      raw.bytes = request->value["bytes"].get<std::vector<uint8_t>>();
    } catch (const std::exception& e) {
      return error_line(id, std::string("unreadable request: ") + e.what());
    }
    payload = std::move(raw);
  } else if (request->value.contains("args")) {
    payload = request->member("args");
  } else {
    payload = quorvane::app::JsonArgs{};
  }
  if (!router.dispatch(name, std::move(payload), [id](CommandAnswer answer) { answer_line(id, answer); })) {
    error_line(id, quorvane::app::command_not_found_text(name));
  }
}

}  // namespace

int main() {
  quorvane::platform::ignore_sigpipe();
  std::ios::sync_with_stdio(false);

  quorvane::app::AppSetupOptions options;
  options.events = std::make_shared<StdoutEventSink>();
  auto router = std::make_unique<quorvane::app::CommandRouter>(quorvane::app::build_app_state(std::move(options)));

  std::string line;
  while (std::getline(std::cin, line)) handle_line(*router, line);

  router->wait_idle();
  router.reset();
  return 0;
}
