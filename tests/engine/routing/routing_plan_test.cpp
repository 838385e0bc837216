// Routing plans judged against a device list: every check with its code,
// severity and exact message, the readiness verdict, the recommendation of a
// virtual output, and the JSON forms the page reads.
#include <gtest/gtest.h>

#include "engine/routing/routing_plan.hpp"

namespace quorvane::engine {
namespace {

using enum RoutingWarningCode;
using enum WarningSeverity;
using enum RoutingReadiness;

// Builds a list entry from the traits the checks depend on. Channels and sample rate are the same
// for every device, so no expected result here can come from a difference in format. The family is
// left out for physical devices and for virtual ones whose family is unknown.
AudioDeviceInfo device(std::string id, DeviceDirection direction, DeviceKind origin,
                       std::optional<std::string> family = std::nullopt) {
  AudioDeviceInfo info;
  info.id = std::move(id);
  // Copied from info.id and not from the parameter, which the line above has already moved from.
  info.label = info.id;
  info.direction = direction;
  info.origin = origin;
  info.family = std::move(family);
  info.channels = 2;
  info.sample_rate = 48000;
  return info;
}

constexpr auto In = DeviceDirection::Input;
constexpr auto Out = DeviceDirection::Output;

// Shared by the tests below and built once, on first use. The rows of the big table depend on
// these exact entries: both ends of the cable, two Voicemeeter families, and an unknown virtual
// device in each direction. Changing a direction, kind or family here changes the warnings that
// several rows expect.
const std::vector<AudioDeviceInfo>& devices() {
  static const std::vector<AudioDeviceInfo> list{
      device("wasapi:mic", In, DeviceKind::Physical),
      device("wasapi:phones", Out, DeviceKind::Physical),
      device("wasapi:cable-in", Out, DeviceKind::VirtualSink, "vb-cable"),
      device("wasapi:cable-out", In, DeviceKind::VirtualSource, "vb-cable"),
      device("wasapi:vm-in", Out, DeviceKind::VirtualSink, "voicemeeter-vaio"),
      device("wasapi:vm-out", In, DeviceKind::VirtualSource, "voicemeeter-vaio"),
      device("wasapi:vm-aux-in", Out, DeviceKind::VirtualSink, "voicemeeter-aux"),
      device("wasapi:odd-in", In, DeviceKind::UnknownVirtual),
      device("wasapi:odd-out", Out, DeviceKind::UnknownVirtual),
  };
  return list;
}

// The texts are spelled out in full because warnings are compared whole, so a changed word or dash
// in a message fails the rows that use it.
const std::string kInputGone = "Selected input device is no longer present.";
const std::string kOutputGone = "Selected output device is no longer present.";
const std::string kMonitorGone = "Selected monitoring device is no longer present.";
const std::string kInputIsOutput = "Selected input device is an output endpoint.";
const std::string kOutputIsInput = "Selected output device is an input endpoint.";
const std::string kMonitorIsInput = "Selected monitoring device is an input endpoint.";
const std::string kLoop = "Input and output cannot be the same device.";
const std::string kMonitorOverlap =
    "Monitoring overlaps virtual mic output \u2014 would cause feedback when streaming.";
const std::string kVirtualInput = "Input is a virtual cable output \u2014 would create a feedback path.";
const std::string kNotVirtualMic =
    "Selected output is not a virtual mic \u2014 other apps won't see Velmorra as a microphone.";
const std::string kVoicemeeter = "Voicemeeter must be running for routing to work.";
// The role is lower case and opens the sentence: unknown_family("input") gives "input device looks
// virtual but ...".
std::string unknown_family(const std::string& role) {
  return role + " device looks virtual but the family wasn't recognized; treating as a standard endpoint.";
}

struct Case {
  const char* name;
  RoutingPlanInput plan;
  // In the order the checks must report them: vector equality compares position by position, so
  // the right warnings in another order still fail.
  std::vector<RoutingWarning> warnings;
  RoutingReadiness readiness;
};

// Adds the backend prefix, so id("mic") is "wasapi:mic". It returns an optional so that it can
// stand beside none in a plan, whose fields run input, output, monitoring.
std::optional<std::string> id(const char* endpoint) { return std::string("wasapi:") + endpoint; }
constexpr std::nullopt_t none = std::nullopt;

// The verdict the rows pin down: an Error, or a plan lacking input or output, gives NotReady;
// otherwise a Warning gives Degraded; Info alone leaves Ready. A plan that merely lacks a device
// gets NotReady with no warning at all.
TEST(ValidateRoutingPlan, EveryCheckWithItsCodeSeverityMessageAndReadiness) {
  // The numbers in the row comments give the order in which warnings come out. Checks that need
  // the device itself are skipped when its id is not found, while comparisons of two ids still
  // run: "gone" as both input and output yields two DeviceDisappeared errors and then LoopBack,
  // but no direction or virtual mic warning. Unknown devices are reported once per role, so
  // odd-out as output and monitoring is named twice, whereas two Voicemeeter devices share one
  // reminder.
  const std::vector<Case> cases{
      {"nothing selected", {none, none, none}, {}, NotReady},
      {"microphone into the cable", {id("mic"), id("cable-in"), none}, {}, Ready},
      {"with headphones to listen", {id("mic"), id("cable-in"), id("phones")}, {}, Ready},
      {"output missing from the plan", {id("mic"), none, none}, {}, NotReady},
      {"input missing from the plan", {none, id("cable-in"), none}, {}, NotReady},
      // 1 to 3: ids that match no device.
      {"input gone", {id("usb"), id("cable-in"), none}, {{DeviceDisappeared, kInputGone, Error}}, NotReady},
      {"output gone", {id("mic"), id("usb-out"), none}, {{DeviceDisappeared, kOutputGone, Error}}, NotReady},
      {"monitoring gone is only a warning",
       {id("mic"), id("cable-in"), id("usb-phones")},
       {{DeviceDisappeared, kMonitorGone, Warning}},
       Degraded},
      {"ids compare byte for byte",
       {std::string("wasapi:MIC"), id("cable-in"), none},
       {{DeviceDisappeared, kInputGone, Error}},
       NotReady},
      // 4 to 6: directions.
      {"input is an output",
       {id("phones"), id("cable-in"), none},
       {{InputDirectionMismatch, kInputIsOutput, Error}},
       NotReady},
      {"output is an input",
       {id("mic"), id("cable-out"), none},
       {{OutputDirectionMismatch, kOutputIsInput, Error}, {OutputNotVirtualSink, kNotVirtualMic, Warning}},
       NotReady},
      {"monitoring is an input",
       {id("mic"), id("cable-in"), id("odd-in")},
       {{OutputDirectionMismatch, kMonitorIsInput, Error}, {UnknownVirtualFamily, unknown_family("monitoring"), Info}},
       NotReady},
      // 7: the same id both ways, found or not.
      {"loop back",
       {id("cable-in"), id("cable-in"), none},
       {{InputDirectionMismatch, kInputIsOutput, Error}, {LoopBack, kLoop, Error}},
       NotReady},
      {"loop back on a vanished id",
       {id("gone"), id("gone"), none},
       {{DeviceDisappeared, kInputGone, Error}, {DeviceDisappeared, kOutputGone, Error}, {LoopBack, kLoop, Error}},
       NotReady},
      // 8: monitoring on the output.
      {"monitoring equals output",
       {id("mic"), id("cable-in"), id("cable-in")},
       {{MonitorEqualsOutput, kMonitorOverlap, Warning}},
       Degraded},
      {"monitoring equals a vanished output",
       {id("mic"), id("gone"), id("gone")},
       {{DeviceDisappeared, kOutputGone, Error},
        {DeviceDisappeared, kMonitorGone, Warning},
        {MonitorEqualsOutput, kMonitorOverlap, Warning}},
       NotReady},
      // 9, 10: feedback and a physical output.
      {"input is the cable's recording side",
       {id("cable-out"), id("cable-in"), none},
       {{InputIsVirtualSource, kVirtualInput, Warning}},
       Degraded},
      {"physical output", {id("mic"), id("phones"), none}, {{OutputNotVirtualSink, kNotVirtualMic, Warning}}, Degraded},
      // 11: unknown virtual devices, input, output, monitoring in that order.
      {"unknown virtual everywhere",
       {id("odd-in"), id("odd-out"), id("odd-out")},
       {{MonitorEqualsOutput, kMonitorOverlap, Warning},
        {OutputNotVirtualSink, kNotVirtualMic, Warning},
        {UnknownVirtualFamily, unknown_family("input"), Info},
        {UnknownVirtualFamily, unknown_family("output"), Info},
        {UnknownVirtualFamily, unknown_family("monitoring"), Info}},
       Degraded},
      {"infos alone leave the plan ready",
       {id("odd-in"), id("cable-in"), none},
       {{UnknownVirtualFamily, unknown_family("input"), Info}},
       Ready},
      // 12: Voicemeeter, once per plan.
      {"voicemeeter output", {id("mic"), id("vm-in"), none}, {{VoicemeeterMaybeNotRunning, kVoicemeeter, Info}}, Ready},
      {"two voicemeeter devices give one reminder",
       {id("vm-out"), id("vm-in"), id("vm-aux-in")},
       {{InputIsVirtualSource, kVirtualInput, Warning}, {VoicemeeterMaybeNotRunning, kVoicemeeter, Info}},
       Degraded},
      {"voicemeeter as monitoring only",
       {id("mic"), id("cable-in"), id("vm-aux-in")},
       {{VoicemeeterMaybeNotRunning, kVoicemeeter, Info}},
       Ready},
  };
  for (const Case& c : cases) {
    // All rows go through the same assertions, so the row's name is what tells a failure apart.
    SCOPED_TRACE(c.name);
    const RoutingValidation v = validate_routing_plan(c.plan, devices());
    EXPECT_EQ(v.warnings, c.warnings);
    EXPECT_EQ(v.readiness, c.readiness) << readiness_name(v.readiness);
    // Worked out from the expected warnings and not from v, so that has_error and first_error are
    // checked against the table and not against the result's own list.
    const bool any_error = std::ranges::any_of(c.warnings, [](const RoutingWarning& w) { return w.severity == Error; });
    EXPECT_EQ(v.has_error, any_error);
    // Only its presence is checked here; which message it carries is checked in the next test.
    EXPECT_EQ(v.first_error().has_value(), any_error);
  }
}

// With no devices each id goes unmatched, and nothing is left to judge by direction or kind. The
// lost monitoring device stays a Warning while the other two are Errors.
TEST(ValidateRoutingPlan, AnEmptyDeviceListFindsNothing) {
  const RoutingValidation v = validate_routing_plan({id("mic"), id("cable-in"), id("phones")}, {});
  EXPECT_EQ(v.warnings, (std::vector<RoutingWarning>{{DeviceDisappeared, kInputGone, Error},
                                                     {DeviceDisappeared, kOutputGone, Error},
                                                     {DeviceDisappeared, kMonitorGone, Warning}}));
  // Two errors are present, and the earlier one in the list, the input's, is returned.
  EXPECT_EQ(v.first_error(), kInputGone);
}

TEST(RecommendVirtualDevices, PrefersTheCableThenAnyVirtualSink) {
  // Voicemeeter listed before the cable: the cable still wins.
  auto recommended = recommend_virtual_devices(devices());
  // Families come out once each and sorted, not in list order: devices() has voicemeeter-vaio
  // before voicemeeter-aux, yet aux comes first here.
  EXPECT_EQ(recommended, (RecommendedVirtualDevices{
                             "wasapi:cable-in", "vb-cable", {"vb-cable", "voicemeeter-aux", "voicemeeter-vaio"}}));

  // The first entry is a virtual source, a recording side, so it must not be recommended although
  // it heads the list. The vaio family occurs on three devices and is still listed once.
  std::vector<AudioDeviceInfo> no_cable{device("wasapi:vm-out", In, DeviceKind::VirtualSource, "voicemeeter-vaio"),
                                        device("wasapi:aux", Out, DeviceKind::VirtualSink, "voicemeeter-aux"),
                                        device("wasapi:vm-in", Out, DeviceKind::VirtualSink, "voicemeeter-vaio"),
                                        device("wasapi:vm-in-2", Out, DeviceKind::VirtualSink, "voicemeeter-vaio")};
  EXPECT_EQ(recommend_virtual_devices(no_cable),
            (RecommendedVirtualDevices{"wasapi:aux", "voicemeeter-aux", {"voicemeeter-aux", "voicemeeter-vaio"}}));

  // An unknown virtual output is not offered as a virtual mic and adds no installed family.
  std::vector<AudioDeviceInfo> physical{device("wasapi:mic", In, DeviceKind::Physical),
                                        device("wasapi:phones", Out, DeviceKind::Physical),
                                        device("wasapi:odd-out", Out, DeviceKind::UnknownVirtual)};
  EXPECT_EQ(recommend_virtual_devices(physical), RecommendedVirtualDevices{});
  // Absent values keep their keys and are written as null, so the page finds the same shape
  // whether or not something is recommended.
  EXPECT_EQ(recommended_devices_json(RecommendedVirtualDevices{}).dump(),
            R"({"recommendedOutputDeviceId":null,"recommendedFamily":null,"installedFamilies":[]})");
}

TEST(RoutingJson, ShapesInTheirKeyOrder) {
  // Headphones as both output and monitoring raise two warnings with one plan: the overlap, then
  // the output that is no virtual mic.
  const RoutingValidation v = validate_routing_plan({id("mic"), id("phones"), id("phones")}, devices());
  EXPECT_EQ(routing_validation_json(v).dump(),
            "{\"readiness\":\"degraded\",\"warnings\":["
            "{\"code\":\"monitor_equals_output\",\"message\":\"Monitoring overlaps virtual mic output \u2014 would "
            "cause feedback when streaming.\",\"severity\":\"warning\"},"
            "{\"code\":\"output_not_virtual_sink\",\"message\":\"Selected output is not a virtual mic \u2014 other "
            "apps won't see Velmorra as a microphone.\",\"severity\":\"warning\"}]}");
  // Filled in by hand, so this checks only the writing of a status and not the judging of a plan.
  const RoutingStatus status{{id("mic"), id("cable-in"), none}, Ready, {}};
  // The selection's fields sit at the top level. Output stands before monitoring, an order that a
  // plain nlohmann::json object, which sorts its keys, would not keep.
  EXPECT_EQ(routing_status_json(status).dump(),
            R"({"inputDeviceId":"wasapi:mic","outputDeviceId":"wasapi:cable-in","monitoringDeviceId":null,)"
            R"("readiness":"ready","warnings":[]})");

  const std::vector<std::pair<RoutingWarningCode, const char*>> names{
      {MissingVirtualDevice, "missing_virtual_device"},
      {OutputNotVirtualSink, "output_not_virtual_sink"},
      {InputDirectionMismatch, "input_direction_mismatch"},
      {OutputDirectionMismatch, "output_direction_mismatch"},
      {InputIsVirtualSource, "input_is_virtual_source"},
      {LoopBack, "loop_back"},
      {MonitorEqualsOutput, "monitor_equals_output"},
      {VoicemeeterMaybeNotRunning, "voicemeeter_maybe_not_running"},
      {UnknownVirtualFamily, "unknown_virtual_family"},
      {DeviceDisappeared, "device_disappeared"}};
  for (const auto& [code, name] : names) EXPECT_EQ(warning_code_name(code), name);
  // These two values do not occur in the dumps above, which already show "warning", "degraded" and
  // "ready".
  EXPECT_EQ(severity_name(Info), "info");
  EXPECT_EQ(readiness_name(NotReady), "not_ready");
}

// A missing key and a null both mean nothing selected. A known key with a value that is neither
// string nor null, or a document that is not an object, is refused.
TEST(RoutingJson, ReadsThePagesPlanObject) {
  using nlohmann::json;
  struct Row {
    const char* text;
    // Unlike an empty RoutingPlanInput, which is what {} is accepted as.
    std::optional<RoutingPlanInput> plan;  // nothing: refused
  };
  // Keys match by exact case, so "InputDeviceId" is ignored like "extra", whose number does no
  // harm because unknown keys are not type checked. The blank id "  " is kept as it is: reading
  // does not trim or reject it.
  const std::vector<Row> rows{
      {R"({"inputDeviceId":"a","outputDeviceId":"b","monitoringDeviceId":"c"})", RoutingPlanInput{"a", "b", "c"}},
      {R"({"inputDeviceId":"a","outputDeviceId":null})", RoutingPlanInput{"a", none, none}},
      {R"({})", RoutingPlanInput{}},
      {R"({"outputDeviceId":"  ","extra":5,"InputDeviceId":"x"})", RoutingPlanInput{none, "  ", none}},
      {R"({"inputDeviceId":5})", none},
      {R"({"monitoringDeviceId":["x"]})", none},
      {R"(["a","b","c"])", none},
      {R"(null)", none},
      {R"("plan")", none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // json::parse throws on malformed text, so each row must be valid JSON; only its shape is
    // being tested.
    auto plan = routing_plan_from_json(json::parse(row.text));
    if (row.plan) {
      // ASSERT because the next line dereferences the plan. It leaves the whole test, so later
      // rows do not run after such a failure.
      ASSERT_TRUE(plan.has_value()) << plan.error();
      EXPECT_EQ(*plan, *row.plan);
    } else {
      // Guards the read of error() below, of which only the opening words are fixed.
      ASSERT_FALSE(plan.has_value());
      EXPECT_TRUE(plan.error().starts_with("invalid type: ")) << plan.error();
    }
  }
}

}  // namespace
}  // namespace quorvane::engine
