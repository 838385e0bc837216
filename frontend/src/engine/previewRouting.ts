import type { AudioDeviceInfo, RoutingPlanInput, RoutingValidation, RoutingWarning, WarningSeverity } from "./types";

/** Judges a routing plan against a device list, the way the native side does. */
export function validatePlan(plan: RoutingPlanInput, devices: readonly AudioDeviceInfo[]): RoutingValidation {
  const warnings: RoutingWarning[] = [];
  const add = (code: string, severity: WarningSeverity, message: string) => warnings.push({ code, message, severity });
  const find = (id: string | null) => (id === null ? undefined : devices.find((d) => d.id === id));

  const input = find(plan.inputDeviceId);
  const output = find(plan.outputDeviceId);
  const monitoring = find(plan.monitoringDeviceId);

  if (plan.inputDeviceId !== null && !input)
    add("device_disappeared", "error", "Selected input device is no longer present.");
  if (plan.outputDeviceId !== null && !output)
    add("device_disappeared", "error", "Selected output device is no longer present.");
  if (plan.monitoringDeviceId !== null && !monitoring)
    add("device_disappeared", "warning", "Selected monitoring device is no longer present.");

  if (input && input.direction !== "input")
    add("input_direction_mismatch", "error", "Selected input device is an output endpoint.");
  if (output && output.direction !== "output")
    add("output_direction_mismatch", "error", "Selected output device is an input endpoint.");
  if (monitoring && monitoring.direction !== "output")
    add("output_direction_mismatch", "error", "Selected monitoring device is an input endpoint.");

  if (plan.inputDeviceId !== null && plan.inputDeviceId === plan.outputDeviceId)
    add("loop_back", "error", "Input and output cannot be the same device.");
  if (plan.monitoringDeviceId !== null && plan.monitoringDeviceId === plan.outputDeviceId)
    add(
      "monitor_equals_output",
      "warning",
      "Monitoring overlaps virtual mic output — would cause feedback when streaming.",
    );

  if (input && input.origin === "virtual_source")
    add("input_is_virtual_source", "warning", "Input is a virtual cable output — would create a feedback path.");
  if (output && output.origin !== "virtual_sink")
    add(
      "output_not_virtual_sink",
      "warning",
      "Selected output is not a virtual mic — other apps won't see Velmorra as a microphone.",
    );

  const chosen: Array<[string, AudioDeviceInfo | undefined]> = [
    ["input", input],
    ["output", output],
    ["monitoring", monitoring],
  ];
  for (const [role, dev] of chosen) {
    if (dev && dev.origin === "unknown_virtual")
      add(
        "unknown_virtual_family",
        "info",
        `${role} device looks virtual but the family wasn't recognized; treating as a standard endpoint.`,
      );
  }
  // once, like the native check: one reminder is enough for any number of Voicemeeter devices
  if (chosen.some(([, dev]) => dev && typeof dev.family === "string" && dev.family.startsWith("voicemeeter")))
    add("voicemeeter_maybe_not_running", "info", "Voicemeeter must be running for routing to work.");

  const hasError = warnings.some((w) => w.severity === "error");
  const readiness =
    hasError || plan.inputDeviceId === null || plan.outputDeviceId === null
      ? "not_ready"
      : warnings.some((w) => w.severity === "warning")
        ? "degraded"
        : "ready";
  return { readiness, warnings };
}
