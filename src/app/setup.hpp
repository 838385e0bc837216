#pragma once
// The set-up hook and the reveal of the window "main". Event-loop thread.
#include "app/app_state.hpp"
#include "shell/webview_shell.hpp"

namespace quorvane::app {

// Runs once, after the window "main" exists and before any page message is
// handled: studio state, recovery dispatcher, the "qm-ready" reveal and the
// 3-second reveal fallback.
void setup(shell::Shell& shell, AppState& state);

// Show, then take the focus; the outcome of each is dropped. Any thread.
void reveal_main_window(const shell::WindowHandle& window);

// Body of the reveal thread: sleeps 3 s, then reveals.
void reveal_fallback(const shell::WindowHandle& window);

}  // namespace quorvane::app
