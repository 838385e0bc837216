#pragma once
// What a program built on the shell may add to it: WebDriver sessions, page
// scripts, facility calls of its own, a look at the page's events and at the
// window. The application adds nothing; the test program that drives the
// window through WebDriver adds all of these (tests/support/app_automation).
//
// Every hook runs on the event-loop thread.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell_types.hpp"

namespace quorvane::shell {

class Shell;

class ShellExtension {
 public:
  virtual ~ShellExtension() = default;

  // WebDriver may start automation sessions on the window's page.
  virtual bool allows_automation() const { return false; }
  // Scripts run at document start in the application's page, after the bridge.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // The event loop runs and the window exists (hidden); called just before
  // the set-up hook.
  virtual void started(Shell&, GtkWindow*) {}
  // The window was shown for the first time.
  virtual void window_shown(GtkWindow*) {}
  // A page event before its listeners hear it; false drops it unheard.
  virtual bool admit_page_event(const std::string&) { return true; }
  // A facility call the configuration does not allow; false leaves it
  // refused. When it returns true, `answer` has been (or will be) called once.
  virtual bool serve_facility(const std::string&, const nlohmann::json&, PageAnswerFn&) { return false; }
};

}  // namespace quorvane::shell
