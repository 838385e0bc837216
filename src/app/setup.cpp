#include "app/setup.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "app/fatal.hpp"
#include "app/recovery_start.hpp"
#include "engine/audio/sidecar/prewarm_slot.hpp"
#include "shell/app_config.hpp"

namespace quorvane::app {

void reveal_main_window(const shell::WindowHandle& window) {
  window.show();
  window.set_focus();
}

void reveal_fallback(const shell::WindowHandle& window) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  reveal_main_window(window);
}

void setup(shell::Shell& shell, AppState& state) {
  // The warm sidecar for the first voice-conversion start.
  engine::arm_prewarm();

  // The studio: on failure it logs its own line and the studio commands
  // answer the missing-state error; everything else works.
  studio::StudioOptions studio_options;
  studio_options.events = state.events;
  state.studio = studio::init_studio_state(std::move(studio_options));

  // Nothing starts when the receiver was taken before; a thread that cannot
  // be started ends the process.
  start_recovery_dispatcher_or_exit(state);

  auto window = shell.window(shell::config::kWindowLabel);
  if (!window) fatal("main window must exist at setup");
  shell.listen("qm-ready", [handle = *window](const nlohmann::json&) { reveal_main_window(handle); });

  try {
    std::thread(reveal_fallback, *window).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace quorvane::app
