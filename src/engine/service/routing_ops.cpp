// The routing selection of the engine service: validation against the device
// cache, application to the backend with rollback, the status of the current
// selection, the Listen In move and the virtual-output recommendation. The
// state lock is held only to copy or store the selection, never across a
// backend call, a snapshot or the wait for the audio thread.
#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "engine/service/engine_service.hpp"

namespace quorvane::engine {
namespace {

RoutingPlanInput selection_of(const EngineState& state) {
  return RoutingPlanInput{state.input_device_id, state.output_device_id, state.monitoring_device_id};
}

// Whether `wanted` must be sent to the backend: set, and not the current one.
bool changes(const std::optional<std::string>& wanted, const std::optional<std::string>& current) {
  return wanted && (!current || *wanted != *current);
}

}  // namespace

std::expected<RoutingValidation, EngineError> EngineService::validate_routing(const RoutingPlanInput& plan) {
  auto devices = device_snapshot();
  if (!devices) return std::unexpected(devices.error());
  return validate_routing_plan(plan, *devices);
}

std::expected<RoutingStatus, EngineError> EngineService::routing_status() {
  RoutingPlanInput selection;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    selection = selection_of(**state);
  }
  auto validation = validate_routing(selection);
  if (!validation) return std::unexpected(validation.error());
  return RoutingStatus{std::move(selection), validation->readiness, std::move(validation->warnings)};
}

std::expected<RoutingStatus, EngineError> EngineService::apply_routing_plan(const RoutingPlanInput& plan) {
  auto validation = validate_routing(plan);
  if (!validation) return std::unexpected(validation.error());
  if (auto first_error = validation->first_error()) return std::unexpected(EngineError::invalid_input(*first_error));

  RoutingPlanInput previous;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    previous = selection_of(**state);
  }
  // The backend has no way to forget a device yet, so a selected input or
  // output can only be replaced.
  if (!plan.input_device_id && previous.input_device_id) {
    return std::unexpected(EngineError::invalid_input(
        "clearing input device is not supported in Phase 5a (5d wires the backend clear path)"));
  }
  if (!plan.output_device_id && previous.output_device_id) {
    return std::unexpected(EngineError::invalid_input(
        "clearing output device is not supported in Phase 5a (5d wires the backend clear path)"));
  }

  EngineBackend& backend = *backend_.backend;
  if (changes(plan.input_device_id, previous.input_device_id)) {
    if (auto set = backend.set_input_device(*plan.input_device_id); !set) {
      rollback_devices(previous);
      return std::unexpected(set.error());
    }
  }
  if (changes(plan.output_device_id, previous.output_device_id)) {
    if (auto set = backend.set_output_device(*plan.output_device_id); !set) {
      rollback_devices(previous);
      return std::unexpected(set.error());
    }
  }

  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    (*state)->input_device_id = plan.input_device_id;
    (*state)->output_device_id = plan.output_device_id;
    (*state)->monitoring_device_id = plan.monitoring_device_id;
  }
  return RoutingStatus{plan, validation->readiness, std::move(validation->warnings)};
}

void EngineService::rollback_devices(const RoutingPlanInput& previous) {
  EngineBackend& backend = *backend_.backend;
  if (previous.input_device_id) (void)backend.set_input_device(*previous.input_device_id);
  if (previous.output_device_id) (void)backend.set_output_device(*previous.output_device_id);
}

std::expected<void, EngineError> EngineService::set_input_device(const std::string& device_id) {
  if (is_blank_unicode(device_id)) return std::unexpected(EngineError::invalid_input("input device id is required"));
  RoutingPlanInput plan;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    plan = selection_of(**state);
  }
  plan.input_device_id = device_id;
  auto applied = apply_routing_plan(plan);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

std::expected<void, EngineError> EngineService::set_output_device(const std::string& device_id) {
  if (is_blank_unicode(device_id)) return std::unexpected(EngineError::invalid_input("output device id is required"));
  RoutingPlanInput plan;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    plan = selection_of(**state);
  }
  plan.output_device_id = device_id;
  auto applied = apply_routing_plan(plan);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

std::expected<void, EngineError> EngineService::set_monitoring_device(std::optional<std::string> device_id) {
  RoutingPlanInput plan;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    plan = selection_of(**state);
  }
  plan.monitoring_device_id = device_id;
  auto applied = apply_routing_plan(plan);
  if (!applied) return std::unexpected(applied.error());
  // The new id stays selected even when the running monitor cannot move.
  if (auto moved = audio_.set_monitoring_device(std::move(device_id)); !moved) {
    return std::unexpected(
        EngineError::backend_failure(fmt::format("Listen In device swap failed: {}", moved.error().display())));
  }
  return {};
}

std::expected<RecommendedVirtualDevices, EngineError> EngineService::recommended_devices() {
  auto devices = device_snapshot();
  if (!devices) return std::unexpected(devices.error());
  return recommend_virtual_devices(*devices);
}

}  // namespace quorvane::engine
