#pragma once
// What GL the machine offers the page, asked through EGL, and the start-up
// step that picks the page's painting from it (page_painting.hpp).
//
// Control code, for start-up: call set_up_page_painting() before any thread
// starts, since it may change the process environment.
#include <expected>
#include <string>

#include "shell/page_painting.hpp"

namespace quorvane::shell {

// The machine's EGL devices, listed without loading a driver.
GlDevices egl_gl_devices();

// The GL renderer string on the default X display ($DISPLAY), from a context
// made for the occasion and dropped at once. Loads the display's driver.
std::expected<std::string, std::string> x11_gl_renderer();

// Chooses how the page paints and, for the CPU, sets the variable that the
// web process inherits. Answers the line to log (the log writer's thread must
// not run yet when the environment changes).
std::string set_up_page_painting();

}  // namespace quorvane::shell
