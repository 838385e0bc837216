#pragma once
// The window tests' additions to the shell: WebDriver sessions, a record of
// the page's content-policy violations, and the "test.*" facility calls
// (event bursts, the window's state, resizing and closing it).
//
//   QUORVANE_TEST_SILENT_PAGE=1      the page's first "qm-ready" goes unheard
//   QUORVANE_TEST_CLOSE_AFTER_MS=N   the window is closed (as by its close
//                                    button) N ms after it was first shown
//   QUORVANE_TEST_PAGE_SOCKET=PATH   a Unix socket through which a test still
//                                    reaches the page once WebDriver cannot
//                                    (it drops its session when the page's
//                                    process dies): each connection sends one
//                                    line, a script expression (awaited when a
//                                    promise), and gets one line back,
//                                    {"ok": value} or {"err": text}
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "common/event_sink.hpp"
#include "shell/shell_extension.hpp"

namespace quorvane::test {

struct AutomationSettings {
  std::vector<std::string> dropped_page_events;
  std::optional<int> close_after_shown_ms;
  std::string page_socket;

  static AutomationSettings from_env();
};

class AutomationExtension final : public shell::ShellExtension {
 public:
  explicit AutomationExtension(AutomationSettings settings) : settings_(std::move(settings)) {}

  bool allows_automation() const override { return true; }
  std::vector<std::string> page_scripts() const override;
  void started(shell::Shell& shell, GtkWindow* window) override;
  void window_shown(GtkWindow* window) override;
  bool admit_page_event(const std::string& name) override;
  bool serve_facility(const std::string& call, const nlohmann::json& args, shell::PageAnswerFn& answer) override;

 private:
  std::int64_t ms_since_start() const;
  nlohmann::json window_state() const;
  void serve_page_socket();

  AutomationSettings settings_;
  std::shared_ptr<EventSink> events_;
  GtkWindow* window_ = nullptr;  // null once destroyed
  GSocketService* page_socket_ = nullptr;
  std::chrono::steady_clock::time_point started_at_{};
  std::optional<std::int64_t> first_shown_ms_;
  std::map<std::string, std::int64_t> first_event_ms_;
};

}  // namespace quorvane::test
