#pragma once
// The application's state as the commands see it: what the router injects
// under the keys `service`, `state`, `app` and `appHandle`. Built once by
// start-up and the set-up hook (build_app_state), before the first call is
// dispatched, and never changed afterwards.
#include <memory>

#include "common/event_sink.hpp"
#include "engine/service/engine_service.hpp"
#include "platform/audio/audio_host.hpp"
#include "platform/vcable/cable_installer.hpp"
#include "platform/vcable/registry.hpp"
#include "studio/state.hpp"

namespace quorvane::app {

struct AppState {
  // `app`: events to every listener of the application (the page's windows).
  std::shared_ptr<EventSink> events;
  // `service`: the one engine service (always present in the application).
  std::shared_ptr<engine::EngineService> service;
  // `state`: the studio state; none when its initialisation failed.
  std::shared_ptr<studio::StudioState> studio;
  // The virtual-cable probe and install.
  std::shared_ptr<platform::AudioHost> host;
  std::shared_ptr<platform::RegistryReader> registry;
  std::shared_ptr<platform::CableInstaller> cable_installer;
};

}  // namespace quorvane::app
