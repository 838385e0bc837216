/*
 * Turns the results of engine service calls, and of the virtual-cable probe and installer, into
 * command results. A call whose value the page needs goes through json_or_error with a matching
 * JSON writer, while the three device setters drop the value and go through null_or_error. The two
 * cable commands take platform interfaces instead of the service and shape their answers
 * themselves.
 */
#include "engine/commands/device_commands.hpp"

#include "engine/vcable/vbcable.hpp"

namespace quorvane::engine::commands {
namespace {

using nlohmann::ordered_json;

// The writer runs after the error check, so it can rely on a value being there. It may be any
// callable whose result converts to a CommandResult.
template <typename T, typename ToJson>
CommandResult json_or_error(std::expected<T, EngineError> outcome, ToJson to_json) {
  if (!outcome) return std::unexpected(outcome.error().display());
  return to_json(*outcome);
}

}  // namespace

CommandResult list_audio_devices(EngineService& service) {
  return json_or_error(service.device_snapshot(), device_list_json);
}

CommandResult refresh_audio_devices(EngineService& service) {
  return json_or_error(service.refresh_devices(), device_list_json);
}

CommandResult set_input_device(EngineService& service, const std::string& device_id) {
  return null_or_error(service.set_input_device(device_id));
}

CommandResult set_output_device(EngineService& service, const std::string& device_id) {
  return null_or_error(service.set_output_device(device_id));
}

CommandResult set_monitoring_device(EngineService& service, std::optional<std::string> device_id) {
  return null_or_error(service.set_monitoring_device(std::move(device_id)));
}

CommandResult get_routing_status(EngineService& service) {
  return json_or_error(service.routing_status(), routing_status_json);
}

CommandResult validate_routing_setup(EngineService& service, const RoutingPlanInput& plan) {
  return json_or_error(service.validate_routing(plan), routing_validation_json);
}

CommandResult apply_routing_plan(EngineService& service, const RoutingPlanInput& plan) {
  return json_or_error(service.apply_routing_plan(plan), routing_status_json);
}

CommandResult detect_recommended_virtual_devices(EngineService& service) {
  return json_or_error(service.recommended_devices(), recommended_devices_json);
}

CommandResult detect_vbcable(platform::AudioHost& host, platform::RegistryReader& registry) {
  return vbcable_status_json(probe_vbcable(host, registry));
}

CommandResult install_vbcable(platform::CableInstaller& installer) {
  // The engine:: qualifier reaches the function in the outer namespace; the bare name would find
  // this command itself.
  auto installed = engine::install_vbcable(installer);
  // This error is already text, so it needs no display() call and skips json_or_error.
  if (!installed) return std::unexpected(installed.error());
  if (*installed == platform::CableLifetime::UntilServerRestart) {
    return ordered_json{{"lastsUntilServerRestart", true}};
  }
  return ordered_json(nullptr);
}

}  // namespace quorvane::engine::commands
