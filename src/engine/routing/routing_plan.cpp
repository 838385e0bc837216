/*
 * Judges a routing plan against a device list, recommends a virtual output, and converts plans and
 * results between JSON and structs. Validation looks up the three chosen ids, runs its checks in a
 * fixed order that appends warnings, and derives readiness from the severities collected. The
 * order of the checks is visible outside: it is the order of the warnings in the JSON and decides
 * which message first_error returns. No state is kept between calls.
 */
#include "engine/routing/routing_plan.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace quorvane::engine {
namespace {

using nlohmann::ordered_json;

// Returns a pointer into `devices`, valid only while that vector is unchanged. An unset id and an
// id not in the list both give nullptr, so callers that must tell them apart also look at the id.
// With duplicate ids the first record wins.
const AudioDeviceInfo* find_device(const std::optional<std::string>& id, const std::vector<AudioDeviceInfo>& devices) {
  if (!id) return nullptr;
  for (const AudioDeviceInfo& device : devices) {
    if (device.id == *id) return &device;
  }
  return nullptr;
}

// Two unset ids do not count as the same; otherwise an empty plan would be reported as a loop.
bool same_id(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

ordered_json optional_text_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json warnings_json(const std::vector<RoutingWarning>& warnings) {
  ordered_json list = ordered_json::array();
  for (const RoutingWarning& warning : warnings) list.push_back(routing_warning_json(warning));
  return list;
}

}  // namespace

// Scans in check order: if the input is gone and the output has the wrong direction, the message
// about the missing input is returned.
std::optional<std::string> RoutingValidation::first_error() const {
  for (const RoutingWarning& warning : warnings) {
    if (warning.severity == WarningSeverity::Error) return warning.message;
  }
  return std::nullopt;
}

std::string_view severity_name(WarningSeverity severity) {
  switch (severity) {
    case WarningSeverity::Info: return "info";
    case WarningSeverity::Warning: return "warning";
    case WarningSeverity::Error: return "error";
  }
  // A value outside the enum reads as the most severe name.
  return "error";
}

std::string_view warning_code_name(RoutingWarningCode code) {
  // Indexed by the enumerator's number, so the order here must follow RoutingWarningCode: LoopBack
  // is 5 and the sixth name is "loop_back". A new code needs its name at the matching place and a
  // larger array size.
  static constexpr std::array<std::string_view, 10> kNames{"missing_virtual_device",   "output_not_virtual_sink",
                                                           "input_direction_mismatch", "output_direction_mismatch",
                                                           "input_is_virtual_source",  "loop_back",
                                                           "monitor_equals_output",    "voicemeeter_maybe_not_running",
                                                           "unknown_virtual_family",   "device_disappeared"};
  const auto index = static_cast<size_t>(code);
  // A number past the table gives the first name instead of reading out of bounds.
  return index < kNames.size() ? kNames[index] : kNames[0];
}

std::string_view readiness_name(RoutingReadiness readiness) {
  switch (readiness) {
    case RoutingReadiness::Ready: return "ready";
    case RoutingReadiness::NotReady: return "not_ready";
    case RoutingReadiness::Degraded: return "degraded";
  }
  return "not_ready";
}

// The checks are independent and do not stop at the first problem, so one plan can collect several
// warnings. Those on direction, origin and family need a found device and are skipped for a null
// pointer.
RoutingValidation validate_routing_plan(const RoutingPlanInput& plan, const std::vector<AudioDeviceInfo>& devices) {
  const AudioDeviceInfo* input = find_device(plan.input_device_id, devices);
  const AudioDeviceInfo* output = find_device(plan.output_device_id, devices);
  const AudioDeviceInfo* monitoring = find_device(plan.monitoring_device_id, devices);

  RoutingValidation result;
  auto add = [&](RoutingWarningCode code, WarningSeverity severity, std::string message) {
    result.warnings.push_back(RoutingWarning{code, std::move(message), severity});
  };
  using enum RoutingWarningCode;
  constexpr auto kError = WarningSeverity::Error;
  constexpr auto kWarning = WarningSeverity::Warning;
  constexpr auto kInfo = WarningSeverity::Info;

  // Set but not found means the device vanished. An unset id adds no warning; for input and output
  // it still keeps the plan from being ready, through the readiness step below.
  if (plan.input_device_id && !input) add(DeviceDisappeared, kError, "Selected input device is no longer present.");
  if (plan.output_device_id && !output) add(DeviceDisappeared, kError, "Selected output device is no longer present.");
  // Only a warning, since monitoring is optional: with a good input and output the plan becomes
  // Degraded, not NotReady.
  if (plan.monitoring_device_id && !monitoring) {
    add(DeviceDisappeared, kWarning, "Selected monitoring device is no longer present.");
  }
  if (input && input->direction == DeviceDirection::Output) {
    add(InputDirectionMismatch, kError, "Selected input device is an output endpoint.");
  }
  if (output && output->direction == DeviceDirection::Input) {
    add(OutputDirectionMismatch, kError, "Selected output device is an input endpoint.");
  }
  if (monitoring && monitoring->direction == DeviceDirection::Input) {
    add(OutputDirectionMismatch, kError, "Selected monitoring device is an input endpoint.");
  }
  // Compares the ids in the plan, not the devices found. If input and output are both "x" and "x"
  // is gone, the result is two DeviceDisappeared errors followed by LoopBack.
  if (same_id(plan.input_device_id, plan.output_device_id)) {
    add(LoopBack, kError, "Input and output cannot be the same device.");
  }
  if (same_id(plan.monitoring_device_id, plan.output_device_id)) {
    add(MonitorEqualsOutput, kWarning,
        "Monitoring overlaps virtual mic output \u2014 would cause feedback when streaming.");
  }
  if (input && input->origin == DeviceKind::VirtualSource) {
    add(InputIsVirtualSource, kWarning, "Input is a virtual cable output \u2014 would create a feedback path.");
  }
  // Covers every other kind, UnknownVirtual included: an unrecognized cable chosen as output gets
  // this warning as well as the info message below, so the plan is at best Degraded.
  if (output && output->origin != DeviceKind::VirtualSink) {
    add(OutputNotVirtualSink, kWarning,
        "Selected output is not a virtual mic \u2014 other apps won't see Velmorra as a microphone.");
  }
  const std::array<std::pair<const AudioDeviceInfo*, std::string_view>, 3> roles{
      {{input, "input"}, {output, "output"}, {monitoring, "monitoring"}}};
  // Checked per role because the message names the role; one unrecognized device used for two
  // roles is reported twice.
  for (const auto& [device, role] : roles) {
    if (device && device->origin == DeviceKind::UnknownVirtual) {
      add(UnknownVirtualFamily, kInfo,
          fmt::format("{} device looks virtual but the family wasn't recognized; treating as a standard endpoint.",
                      role));
    }
  }
  for (const auto& [device, role] : roles) {
    // The prefix covers the three Voicemeeter families of the classifier and leaves out vb-cable.
    // The message names no role, so the loop stops after the first match and it appears once.
    if (device && device->family && device->family->starts_with("voicemeeter")) {
      add(VoicemeeterMaybeNotRunning, kInfo, "Voicemeeter must be running for routing to work.");
      break;
    }
  }

  result.has_error = std::ranges::any_of(result.warnings, [](const RoutingWarning& w) { return w.severity == kError; });
  const bool has_warning =
      std::ranges::any_of(result.warnings, [](const RoutingWarning& w) { return w.severity == kWarning; });
  // An unset input or output, or any error, outranks warnings, and info messages do not count. A
  // physical microphone into a Voicemeeter sink, without monitoring, yields only the info message
  // and is Ready; adding a monitoring device that has vanished makes it Degraded.
  if (!plan.input_device_id || !plan.output_device_id || result.has_error) {
    result.readiness = RoutingReadiness::NotReady;
  } else if (has_warning) {
    result.readiness = RoutingReadiness::Degraded;
  } else {
    result.readiness = RoutingReadiness::Ready;
  }
  return result;
}

RecommendedVirtualDevices recommend_virtual_devices(const std::vector<AudioDeviceInfo>& devices) {
  RecommendedVirtualDevices result;
  for (const AudioDeviceInfo& device : devices) {
    if (device.origin == DeviceKind::VirtualSink && device.family) result.installed_families.push_back(*device.family);
  }
  // std::ranges::unique removes only neighbouring duplicates, so the sort must come first:
  // vb-cable, voicemeeter-vaio, vb-cable is sorted to put both vb-cable entries together, and one
  // is then erased.
  std::ranges::sort(result.installed_families);
  const auto [first, last] = std::ranges::unique(result.installed_families);
  result.installed_families.erase(first, last);

  auto virtual_output = [](const AudioDeviceInfo& d) {
    return d.direction == DeviceDirection::Output && d.origin == DeviceKind::VirtualSink;
  };
  const AudioDeviceInfo* chosen = nullptr;
  for (const AudioDeviceInfo& device : devices) {
    // Comparing the optional directly is fine without a family: an empty optional is simply
    // unequal to the text.
    if (virtual_output(device) && device.family == "vb-cable") {
      chosen = &device;
      break;
    }
  }
  if (!chosen) {
    for (const AudioDeviceInfo& device : devices) {
      if (virtual_output(device)) {
        chosen = &device;
        break;
      }
    }
  }
  // With no virtual sink both recommendations stay unset.
  if (chosen) {
    result.recommended_output_device_id = chosen->id;
    result.recommended_family = chosen->family;
  }
  return result;
}

std::expected<RoutingPlanInput, std::string> routing_plan_from_json(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct RoutingPlanInput", value.type_name()));
  }
  RoutingPlanInput plan;
  // Pairs each key with the address of its field in `plan`, so one loop reads all three and a new
  // key needs only a new row.
  const std::array<std::pair<const char*, std::optional<std::string>*>, 3> keys{{
      {"inputDeviceId", &plan.input_device_id},
      {"outputDeviceId", &plan.output_device_id},
      {"monitoringDeviceId", &plan.monitoring_device_id},
  }};
  for (const auto& [key, field] : keys) {
    auto found = value.find(key);
    // Leaves the field unset. A number under inputDeviceId goes on to the refusal below: "invalid
    // type: number at key inputDeviceId, expected a string or null".
    if (found == value.end() || found->is_null()) continue;
    if (!found->is_string()) {
      return std::unexpected(
          fmt::format("invalid type: {} at key {}, expected a string or null", found->type_name(), key));
    }
    *field = found->get<std::string>();
  }
  return plan;
}

ordered_json routing_warning_json(const RoutingWarning& warning) {
  ordered_json json = ordered_json::object();
  json["code"] = warning_code_name(warning.code);
  json["message"] = warning.message;
  json["severity"] = severity_name(warning.severity);
  return json;
}

ordered_json routing_validation_json(const RoutingValidation& validation) {
  ordered_json json = ordered_json::object();
  json["readiness"] = readiness_name(validation.readiness);
  json["warnings"] = warnings_json(validation.warnings);
  return json;
}

// Unset ids are written as null under the same keys routing_plan_from_json reads, so the selection
// in this object can be read back as a plan.
ordered_json routing_status_json(const RoutingStatus& status) {
  ordered_json json = ordered_json::object();
  json["inputDeviceId"] = optional_text_json(status.selection.input_device_id);
  json["outputDeviceId"] = optional_text_json(status.selection.output_device_id);
  json["monitoringDeviceId"] = optional_text_json(status.selection.monitoring_device_id);
  json["readiness"] = readiness_name(status.readiness);
  json["warnings"] = warnings_json(status.warnings);
  return json;
}

ordered_json recommended_devices_json(const RecommendedVirtualDevices& recommended) {
  ordered_json json = ordered_json::object();
  json["recommendedOutputDeviceId"] = optional_text_json(recommended.recommended_output_device_id);
  json["recommendedFamily"] = optional_text_json(recommended.recommended_family);
  // The vector converts to a JSON array; with no families it is [].
  json["installedFamilies"] = recommended.installed_families;
  return json;
}

}  // namespace quorvane::engine
