#pragma once
// Inside the GTK shell: shared by the window code and the facilities.
// Event-loop thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/native_facilities.hpp"
#include "shell/page_events.hpp"
#include "shell/reload_budget.hpp"
#include "shell/webview_shell.hpp"

namespace quorvane::shell {

// The window behind a WindowHandle; touched on the event-loop thread only.
struct WindowSlot {
  GtkWindow* window = nullptr;  // null once destroyed
};

struct Shell::Impl {
  explicit Impl(AppContext c) : context(std::move(c)) {}

  AppContext context;
  ShellOptions options;
  CommandHandler commands;
  SetupHook setup;

  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  // The key of the current document's bridge script (see bridge_message.hpp).
  std::string bridge_key;
  std::shared_ptr<WindowSlot> main_window = std::make_shared<WindowSlot>();
  std::map<std::string, std::vector<PageEventListener>> listeners;
  std::shared_ptr<PageEventQueue> events;
  // Global shortcuts, updater, protection: made at their first call.
  std::shared_ptr<NativeFacilities> native;
  int exit_code = 0;
  bool loop_running = false;

  bool shown = false;

  // A page whose web process ended is loaded again at most 3 times a minute;
  // past that the shell gives up on it and asks to restart or quit.
  ReloadBudget reloads{3, std::chrono::minutes(1)};
  bool page_given_up = false;

  // Ends the event loop with this exit code.
  void quit(int code);
};

// The facility calls of the page ("dialog.open", "opener.openUrl", …).
// `args` is the call's JSON object; `answer` is called once.
void serve_facility(Shell::Impl& shell, const std::string& call, const nlohmann::json& args, PageAnswerFn answer);

// Tells the user that the page cannot be brought back and offers to restart
// the application or quit (page_lost_dialog.cpp).
void show_page_lost_dialog(Shell::Impl& shell);

// Starts this program again as a new process; the caller then ends this one.
// The error is a display text.
std::expected<void, std::string> start_new_instance();

// Opens an http, https, mailto or tel address with the system's handler
// (xdg-open). The error is a display text.
std::expected<void, std::string> open_with_system(const std::string& uri);

// JSON texts of an answer.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline PageAnswer ok_answer(const nlohmann::json& value) { return {true, json_text(value)}; }
inline PageAnswer err_answer(const std::string& text) { return {false, json_text(nlohmann::json(text))}; }

// The text argument `key` of a facility call; none when absent or not a text.
inline std::optional<std::string> text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace quorvane::shell
