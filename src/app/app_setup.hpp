#pragma once
// The application's state built as start-up and the set-up hook build it,
// without the window: the engine service (backend and supervisor settings from
// the environment), the armed warm-sidecar prewarm, the studio state (a
// failure is logged and leaves the studio commands without their state) and
// the recovery dispatcher on the engine's recovery receiver. The desktop shell
// and the command harness share it.
#include <functional>
#include <memory>

#include "app/app_state.hpp"
#include "common/event_sink.hpp"
#include "engine/service/engine_service.hpp"
#include "platform/audio/audio_host.hpp"

namespace quorvane::app {

struct AppSetupOptions {
  // Where events go (the shell's window bridge, the harness's output).
  std::shared_ptr<EventSink> events;
  // The audio host; null: the desktop's audio server.
  std::shared_ptr<platform::AudioHost> host;
  // Environment of the backend choice and the supervisor settings.
  engine::EnvLookup env = engine::process_env;
};

std::shared_ptr<AppState> build_app_state(const AppSetupOptions& options);

}  // namespace quorvane::app
