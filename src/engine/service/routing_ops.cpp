// The routing selection of the engine service: validation against the device
// cache, application to the backend with rollback, the move of a running
// engine to the devices chosen, the status of the current selection, the
// Listen In move and the virtual-output recommendation. Each operation holds
// the routing lock from its copy of the selection to its store and the audio
// thread's move, so two changes never interleave. The state lock is held only
// to copy or store the selection, never across a backend call, a snapshot or
// the wait for the audio thread.
#include <fmt/format.h>

#include <algorithm>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/service/health_session.hpp"
#include "engine/service/voice_mod_resolution.hpp"

namespace quorvane::engine {
namespace {

RoutingPlanInput selection_of(const EngineState& state) {
  return RoutingPlanInput{state.input_device_id, state.output_device_id, state.monitoring_device_id};
}

// Whether `wanted` must be sent to the backend: not the current one.
bool changes(const std::string& wanted, const std::optional<std::string>& current) {
  return !current || wanted != *current;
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
  auto routing = routing_.lock();
  if (!routing) return std::unexpected(EngineError::state_poisoned());
  return apply_plan_locked(plan, false);
}

std::expected<RoutingStatus, EngineError> EngineService::apply_plan_locked(const RoutingPlanInput& plan,
                                                                           bool reopen_monitor) {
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
  if (const auto& input = plan.input_device_id; input && changes(*input, previous.input_device_id)) {
    if (auto set = backend.set_input_device(*input); !set) {
      rollback_devices(previous);
      return std::unexpected(set.error());
    }
  }
  if (const auto& output = plan.output_device_id; output && changes(*output, previous.output_device_id)) {
    if (auto set = backend.set_output_device(*output); !set) {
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
  if (auto followed = follow_selection(previous, plan, reopen_monitor); !followed) {
    return std::unexpected(followed.error());
  }
  return RoutingStatus{plan, validation->readiness, std::move(validation->warnings)};
}

std::expected<void, EngineError> EngineService::follow_selection(const RoutingPlanInput& previous,
                                                                 const RoutingPlanInput& plan, bool reopen_monitor) {
  const bool devices_changed =
      plan.input_device_id != previous.input_device_id || plan.output_device_id != previous.output_device_id;
  if (devices_changed && plan.input_device_id && plan.output_device_id) {
    // The run is built again with the Listen In device of the plan too.
    return move_running_engine(previous, plan);
  }
  if (!reopen_monitor && plan.monitoring_device_id == previous.monitoring_device_id) return {};
  // The new id stays selected even when the running monitor cannot move.
  if (auto moved = audio_.set_monitoring_device(plan.monitoring_device_id); !moved) {
    return std::unexpected(
        EngineError::backend_failure(fmt::format("Listen In device swap failed: {}", moved.error().display())));
  }
  return {};
}

std::expected<void, EngineError> EngineService::move_running_engine(const RoutingPlanInput& previous,
                                                                    const RoutingPlanInput& plan) {
  // Not while an engine starts or stops; and the selection stays as stored
  // when nothing runs.
  if (!plan.input_device_id || !plan.output_device_id) return {};
  auto lifecycle = lifecycle_.lock();
  if (!lifecycle) return std::unexpected(EngineError::state_poisoned());
  if (audio_.status().kind != EngineRuntimeState::Running) return {};

  // A move that fails leaves the selection and the backend where the engine
  // is: on the devices it had.
  auto keep_previous = [&](const std::string& why) -> std::unexpected<EngineError> {
    {
      auto state = state_.lock();
      if (!state) return std::unexpected(EngineError::state_poisoned());
      (*state)->input_device_id = previous.input_device_id;
      (*state)->output_device_id = previous.output_device_id;
      (*state)->monitoring_device_id = previous.monitoring_device_id;
    }
    rollback_devices(previous);
    return std::unexpected(EngineError::backend_failure(why));
  };

  std::optional<std::string> voice_mod_id;
  VoiceModRegistryMap registry;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    voice_mod_id = (*state)->voice_mod_id;
    registry = (*state)->imported;
  }
  auto kind = resolve_transform_kind(voice_mod_id, registry);
  if (!kind) {
    return keep_previous(fmt::format(
        "the engine could not switch to the new devices and stays on the previous ones: {}", kind.error().display()));
  }

  EngineHealth& health = *audio_.health();
  health.recovery_pending.store(true);  // the supervisor waits while the run is rebuilt
  auto moved =
      audio_.move_devices(*plan.input_device_id, *plan.output_device_id, plan.monitoring_device_id, std::move(*kind));
  if (moved) {
    if (*moved == MoveOutcome::Moved) begin_session(health, now_ms());
    health.recovery_pending.store(false);
    return {};
  }
  const bool restored = moved.error().restored;
  if (restored) begin_session(health, now_ms());
  health.recovery_pending.store(false);
  const std::string why = moved.error().error.display();
  if (!restored) {
    // Neither runs now; the engine's status says why it stopped.
    return keep_previous(fmt::format("the engine could not switch to the new devices: {}", why));
  }
  return keep_previous(
      fmt::format("the engine could not switch to the new devices and stays on the previous ones: {}", why));
}

void EngineService::rollback_devices(const RoutingPlanInput& previous) {
  EngineBackend& backend = *backend_.backend;
  if (previous.input_device_id) (void)backend.set_input_device(*previous.input_device_id);
  if (previous.output_device_id) (void)backend.set_output_device(*previous.output_device_id);
}

std::expected<void, EngineError> EngineService::set_input_device(const std::string& device_id) {
  if (is_blank_unicode(device_id)) return std::unexpected(EngineError::invalid_input("input device id is required"));
  auto routing = routing_.lock();
  if (!routing) return std::unexpected(EngineError::state_poisoned());
  RoutingPlanInput plan;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    plan = selection_of(**state);
  }
  plan.input_device_id = device_id;
  auto applied = apply_plan_locked(plan, false);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

std::expected<void, EngineError> EngineService::set_output_device(const std::string& device_id) {
  if (is_blank_unicode(device_id)) return std::unexpected(EngineError::invalid_input("output device id is required"));
  auto routing = routing_.lock();
  if (!routing) return std::unexpected(EngineError::state_poisoned());
  RoutingPlanInput plan;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    plan = selection_of(**state);
  }
  plan.output_device_id = device_id;
  auto applied = apply_plan_locked(plan, false);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

std::expected<void, EngineError> EngineService::set_monitoring_device(std::optional<std::string> device_id) {
  auto routing = routing_.lock();
  if (!routing) return std::unexpected(EngineError::state_poisoned());
  RoutingPlanInput plan;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(EngineError::state_poisoned());
    plan = selection_of(**state);
  }
  plan.monitoring_device_id = std::move(device_id);
  auto applied = apply_plan_locked(plan, true);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

std::expected<RecommendedVirtualDevices, EngineError> EngineService::recommended_devices() {
  auto devices = device_snapshot();
  if (!devices) return std::unexpected(devices.error());
  return recommend_virtual_devices(*devices);
}

void EngineService::follow_devices() {
  auto devices = refresh_devices();
  if (!devices) {
    // A server that went away: the list stays as it was until it is back.
    diag::linef("[quorvane] device list kept after a device change: {}", devices.error().display());
    return;
  }
  // Listen In on a device that left ends, so the selection says what plays.
  if (auto routing = routing_.lock()) {
    std::optional<std::string> gone;
    if (auto state = state_.lock()) {
      const auto& monitoring = (*state)->monitoring_device_id;
      const bool listed = monitoring && std::ranges::any_of(*devices, [&](const AudioDeviceInfo& d) {
                            return d.id == *monitoring && d.direction == DeviceDirection::Output;
                          });
      if (monitoring && !listed) {
        gone = monitoring;
        (*state)->monitoring_device_id = std::nullopt;
      }
    }
    if (gone) {
      diag::linef("[quorvane] Listen In device `{}` left; Listen In is off", safe_quote(*gone));
      (void)audio_.set_monitoring_device(std::nullopt);
    }
  }
  if (events_) events_->emit(kDevicesChangedEvent, device_list_json(*devices));
}

}  // namespace quorvane::engine
