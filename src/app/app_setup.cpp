/*
 * Builds the parts of the application in the order they depend on each other and returns them in
 * one shared state. The event sink and audio host come first, because the engine service is given
 * the same objects that the state keeps.
 */
#include "app/app_setup.hpp"

#include "app/recovery_start.hpp"
#include "engine/audio/sidecar/prewarm_slot.hpp"
#include "engine/control/spawn_engine_sidecar.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/pulse/pulse_cable.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "studio/state.hpp"

namespace quorvane::app {

std::shared_ptr<AppState> build_app_state(const AppSetupOptions& options) {
  auto state = std::make_shared<AppState>();
  // A caller without a sink gets a recording one, so the service and studio are still handed a
  // real object.
  state->events = options.events ? options.events : std::make_shared<RecordingEventSink>();
  state->host = options.host ? options.host : std::make_shared<platform::pulse::PulseHost>();
  state->registry = platform::make_system_registry_reader();
  state->cable_installer = std::make_shared<platform::pulse::PulseCableInstaller>();

  // Start-up: the engine service exists before any page call.
  engine::EngineServiceConfig config;
  config.host = state->host;
  config.make_noise_suppressor = &platform::make_webrtc_noise_suppressor;
  config.env = options.env;
  config.sidecar_starter = &engine::start_engine_sidecar_backend;
  config.events = state->events;
  state->service = std::make_shared<engine::EngineService>(std::move(config));

  // Set-up hook: the warm sidecar for the first start, the studio state, then
  // the recovery dispatcher.
  engine::arm_prewarm();
  studio::StudioOptions studio_options;
  studio_options.events = state->events;
  state->studio = studio::init_studio_state(std::move(studio_options));

  // Must stay last: it is handed the state with the service and studio already filled in.
  start_recovery_dispatcher_or_exit(*state);
  return state;
}

}  // namespace quorvane::app
