#pragma once
// What the shell hands the application and takes from it: page command calls
// and their answers, page events, the set-up hook.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::shell {

// One answer to a page command, already JSON text: the value on success, one
// JSON string on failure.
struct PageAnswer {
  bool ok = false;
  std::string json;
};
// May be called from any thread, once.
using PageAnswerFn = std::function<void(PageAnswer)>;

// The application's command handler. Runs on the event-loop thread. False:
// not one of its commands (the shell answers "Command {} not found").
using CommandHandler = std::function<bool(std::string_view name, std::string_view args_json, PageAnswerFn answer)>;

// An event the page sent; runs on the event-loop thread.
using PageEventListener = std::function<void(const nlohmann::json& payload)>;

}  // namespace quorvane::shell
