#pragma once
// Routing plans: the user's choice of input, output (normally the playback
// side of a virtual cable) and optional Listen In device, judged against a
// device list. The checks produce coded warnings with a severity and a
// readiness verdict; the codes, severities and messages are the contract
// with the page. Pure functions; control code.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/devices/audio_device_info.hpp"

namespace quorvane::engine {

struct RoutingPlanInput {
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> monitoring_device_id;
  bool operator==(const RoutingPlanInput&) const = default;
};

enum class WarningSeverity : uint8_t { Info = 0, Warning = 1, Error = 2 };

enum class RoutingWarningCode : uint8_t {
  MissingVirtualDevice = 0,  // defined for the page, never produced
  OutputNotVirtualSink = 1,
  InputDirectionMismatch = 2,
  OutputDirectionMismatch = 3,
  InputIsVirtualSource = 4,
  LoopBack = 5,
  MonitorEqualsOutput = 6,
  VoicemeeterMaybeNotRunning = 7,
  UnknownVirtualFamily = 8,
  DeviceDisappeared = 9,
};

struct RoutingWarning {
  RoutingWarningCode code = RoutingWarningCode::MissingVirtualDevice;
  std::string message;
  WarningSeverity severity = WarningSeverity::Info;
  bool operator==(const RoutingWarning&) const = default;
};

enum class RoutingReadiness : uint8_t { Ready = 0, NotReady = 1, Degraded = 2 };

struct RoutingValidation {
  RoutingReadiness readiness = RoutingReadiness::NotReady;
  std::vector<RoutingWarning> warnings;  // in the order the checks produce them
  bool has_error = false;
  // The message of the first warning of severity error, if any.
  std::optional<std::string> first_error() const;
};

struct RoutingStatus {
  RoutingPlanInput selection;
  RoutingReadiness readiness = RoutingReadiness::NotReady;
  std::vector<RoutingWarning> warnings;
};

struct RecommendedVirtualDevices {
  std::optional<std::string> recommended_output_device_id;
  std::optional<std::string> recommended_family;
  std::vector<std::string> installed_families;  // sorted by byte order, each once
  bool operator==(const RecommendedVirtualDevices&) const = default;
};

// "info" | "warning" | "error"
std::string_view severity_name(WarningSeverity severity);
// "missing_virtual_device" ... "device_disappeared"
std::string_view warning_code_name(RoutingWarningCode code);
// "ready" | "not_ready" | "degraded"
std::string_view readiness_name(RoutingReadiness readiness);

// Judges `plan` against `devices` (ids compared byte for byte).
RoutingValidation validate_routing_plan(const RoutingPlanInput& plan, const std::vector<AudioDeviceInfo>& devices);

// The virtual output to recommend: the first VB-Cable sink in list order,
// else the first virtual sink of any family, else none.
RecommendedVirtualDevices recommend_virtual_devices(const std::vector<AudioDeviceInfo>& devices);

// The page's plan object: the keys inputDeviceId, outputDeviceId and
// monitoringDeviceId, each a string or null; a missing key counts as null,
// other keys are ignored. Anything else is refused with a description of the
// mismatch.
std::expected<RoutingPlanInput, std::string> routing_plan_from_json(const nlohmann::json& value);

// {"code","message","severity"}
nlohmann::ordered_json routing_warning_json(const RoutingWarning& warning);
// {"readiness","warnings"} (has_error is not written)
nlohmann::ordered_json routing_validation_json(const RoutingValidation& validation);
// {"inputDeviceId","outputDeviceId","monitoringDeviceId","readiness","warnings"}
nlohmann::ordered_json routing_status_json(const RoutingStatus& status);
// {"recommendedOutputDeviceId","recommendedFamily","installedFamilies"}
nlohmann::ordered_json recommended_devices_json(const RecommendedVirtualDevices& recommended);

}  // namespace quorvane::engine
