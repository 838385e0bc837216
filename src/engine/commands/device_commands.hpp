#pragma once
// Bodies of the device, routing and virtual-cable commands. Each runs
// synchronously on the shell's event-loop thread and calls one operation:
// only refresh_audio_devices and detect_vbcable enumerate the audio host;
// set_monitoring_device waits for the audio thread; the rest read the
// service's cached device list. An engine error answers its display text.
#include <optional>
#include <string>

#include "engine/commands/command_result.hpp"
#include "engine/routing/routing_plan.hpp"
#include "engine/service/engine_service.hpp"
#include "platform/audio/audio_host.hpp"
#include "platform/vcable/cable_installer.hpp"
#include "platform/vcable/registry.hpp"

namespace quorvane::engine::commands {

// Arrays of {"id","label","direction","origin","family","isDefault","channels","sampleRate"}.
CommandResult list_audio_devices(EngineService& service);
CommandResult refresh_audio_devices(EngineService& service);

// null
CommandResult set_input_device(EngineService& service, const std::string& device_id);
CommandResult set_output_device(EngineService& service, const std::string& device_id);
// null; nothing switches Listen In off.
CommandResult set_monitoring_device(EngineService& service, std::optional<std::string> device_id);

// {"inputDeviceId","outputDeviceId","monitoringDeviceId","readiness","warnings"}
CommandResult get_routing_status(EngineService& service);
// {"readiness","warnings"}; the plan as routing_plan_from_json reads it.
CommandResult validate_routing_setup(EngineService& service, const RoutingPlanInput& plan);
// The RoutingStatus of the applied plan.
CommandResult apply_routing_plan(EngineService& service, const RoutingPlanInput& plan);
// {"recommendedOutputDeviceId","recommendedFamily","installedFamilies"}
CommandResult detect_recommended_virtual_devices(EngineService& service);

// {"status","endpoint_visible","registry_present"}; never fails.
CommandResult detect_vbcable(platform::AudioHost& host, platform::RegistryReader& registry);
// null, or {"lastsUntilServerRestart":true} for a cable that the audio
// server loses at its next start; or the installer's error text unchanged.
CommandResult install_vbcable(platform::CableInstaller& installer);

}  // namespace quorvane::engine::commands
