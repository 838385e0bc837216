#pragma once
// The desktop shell on GTK3 + WebKitGTK: the window "main" with the page of
// the application origin, the page bridge (commands, events both ways, the
// facilities the page uses) and the event loop.
//
// Control code. Everything here runs on the event-loop thread except where a
// function says otherwise.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "shell/app_context.hpp"
#include "shell/shell_extension.hpp"
#include "shell/shell_types.hpp"

namespace quorvane::shell {

struct ShellOptions {
  // Where the webview keeps the page's local storage and its caches.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  // The path facility's log folder.
  std::filesystem::path log_dir;
  // What the program adds to the shell; none in the application.
  std::shared_ptr<ShellExtension> extension;
  // The page's web process ended too often to load the page again (see
  // reload_budget.hpp): called once on the event-loop thread, just before the
  // shell asks the user to restart or quit. Must not block; the application
  // stops the engine here, since no Stop can be reached any more.
  std::function<void()> page_lost;
};

struct WindowSlot;

// A handle on a window, usable from any thread. Requests are carried out on
// the event-loop thread in posting order and dropped when the window is gone
// or the loop has ended.
class WindowHandle {
 public:
  explicit WindowHandle(std::shared_ptr<WindowSlot> slot) : slot_(std::move(slot)) {}
  void show() const;
  void set_focus() const;

 private:
  std::shared_ptr<WindowSlot> slot_;
};

class Shell {
 public:
  using SetupHook = std::function<void(Shell&)>;

  // Initialises GTK and the web context. Fails when no display can be opened.
  static std::expected<std::unique_ptr<Shell>, std::string> build(AppContext context, ShellOptions options,
                                                                  CommandHandler commands, SetupHook setup);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the window "main" hidden and centred, loads the page, calls the
  // set-up hook and runs the event loop. Returns the exit code once the loop
  // has ended (the window was closed, or the page asked to exit).
  int run();

  // The window with this label; none before run() created it.
  std::optional<WindowHandle> window(std::string_view label) const;
  // Registers a listener for an event that the page emits.
  void listen(std::string event, PageEventListener listener);
  // Events to the page; emit may be called from any thread.
  std::shared_ptr<EventSink> events() const;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::shell
