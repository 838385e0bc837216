import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPreviewEngine } from "../../src/engine/preview";
import { PREVIEW_DEVICES } from "../../src/engine/previewDevices";
import { validatePlan } from "../../src/engine/previewRouting";
import type { RoutingPlanInput } from "../../src/engine/types";

const plan = (input: string | null, output: string | null, monitoring: string | null = null): RoutingPlanInput => ({
  inputDeviceId: input,
  outputDeviceId: output,
  monitoringDeviceId: monitoring,
});

describe("preview routing rules", () => {
  // plan, readiness, [code, severity] in order
  const cases: Array<[string, RoutingPlanInput, string, Array<[string, string]>]> = [
    ["defaults", plan("in_default", "out_default"), "degraded", [["output_not_virtual_sink", "warning"]]],
    ["mic into the cable", plan("in_usb", "out_vbcable"), "ready", []],
    [
      "same device",
      plan("out_vbcable", "out_vbcable"),
      "not_ready",
      [
        ["input_direction_mismatch", "error"],
        ["loop_back", "error"],
      ],
    ],
    ["missing input", plan(null, "out_vbcable"), "not_ready", []],
    [
      "vanished devices",
      plan("in_gone", "out_gone", "mon_gone"),
      "not_ready",
      [
        ["device_disappeared", "error"],
        ["device_disappeared", "error"],
        ["device_disappeared", "warning"],
      ],
    ],
    [
      "output is an input",
      plan("in_usb", "in_headset"),
      "not_ready",
      [
        ["output_direction_mismatch", "error"],
        ["output_not_virtual_sink", "warning"],
      ],
    ],
    [
      "monitor on the output",
      plan("in_usb", "out_vbcable", "out_vbcable"),
      "degraded",
      [["monitor_equals_output", "warning"]],
    ],
    [
      "virtual source input",
      plan("in_vbcable_out", "out_vbcable"),
      "degraded",
      [["input_is_virtual_source", "warning"]],
    ],
    [
      "unknown virtual output",
      plan("in_usb", "out_unknown_virtual"),
      "degraded",
      [
        ["output_not_virtual_sink", "warning"],
        ["unknown_virtual_family", "info"],
      ],
    ],
    [
      "voicemeeter",
      plan("in_voicemeeter_out", "out_voicemeeter"),
      "degraded",
      [
        ["input_is_virtual_source", "warning"],
        ["voicemeeter_maybe_not_running", "info"],
      ],
    ],
    [
      "info only stays ready",
      plan("in_usb", "out_vbcable", "out_unknown_virtual"),
      "ready",
      [["unknown_virtual_family", "info"]],
    ],
  ];

  it.each(cases)("%s", (_name, p, readiness, warnings) => {
    const v = validatePlan(p, PREVIEW_DEVICES);
    expect(v.readiness).toBe(readiness);
    expect(v.warnings.map((w) => [w.code, w.severity])).toEqual(warnings);
  });

  it("says which device looks virtual and keeps the fixed texts", () => {
    const v = validatePlan(plan("in_default", "out_default", "out_unknown_virtual"), PREVIEW_DEVICES);
    expect(v.warnings.map((w) => w.message)).toEqual([
      "Selected output is not a virtual mic — other apps won't see Velmorra as a microphone.",
      "monitoring device looks virtual but the family wasn't recognized; treating as a standard endpoint.",
    ]);
  });
});

describe("preview engine", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function settled<T>(promise: Promise<T>): Promise<{ value?: T; error?: string }> {
    const out = promise.then(
      (value) => ({ value }),
      (err: Error) => ({ error: err.message }),
    );
    await vi.runAllTimersAsync();
    return out;
  }

  it("answers after its delays", async () => {
    const engine = createPreviewEngine();
    let done = false;
    void engine.startEngine().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(279);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect((await settled(engine.getRuntimeState())).value).toEqual({ kind: "running" });
  });

  it("refuses a plan with errors (with its first error) and accepts the defaults as degraded", async () => {
    const engine = createPreviewEngine();
    // one device cannot be both directions, so the direction error comes before the loop-back one
    expect((await settled(engine.applyRoutingPlan(plan("in_usb", "in_usb")))).error).toBe(
      "Selected output device is an input endpoint.",
    );
    expect((await settled(engine.applyRoutingPlan(plan("x", "x")))).error).toBe(
      "Selected input device is no longer present.",
    );
    expect((await settled(engine.getRoutingStatus())).value?.inputDeviceId).toBeNull();
    const ok = await settled(engine.applyRoutingPlan(plan("in_default", "out_default")));
    expect(ok.value?.readiness).toBe("degraded");
    expect((await settled(engine.getRoutingStatus())).value).toMatchObject({
      inputDeviceId: "in_default",
      outputDeviceId: "out_default",
      readiness: "degraded",
    });
  });

  it("device setters keep the other devices and refuse empty ids", async () => {
    const engine = createPreviewEngine();
    await settled(engine.applyRoutingPlan(plan("in_default", "out_vbcable", "out_headphones")));
    await settled(engine.setInputDevice("in_usb"));
    expect((await settled(engine.getRoutingStatus())).value).toMatchObject({
      inputDeviceId: "in_usb",
      outputDeviceId: "out_vbcable",
      monitoringDeviceId: "out_headphones",
    });
    expect((await settled(engine.setInputDevice(" "))).error).toBe("Input device id is required");
    expect((await settled(engine.setOutputDevice(""))).error).toBe("Output device id is required");
  });

  const refusals: Array<[string, (e: ReturnType<typeof createPreviewEngine>) => Promise<void>, string]> = [
    ["chunk 100", (e) => e.setChunkSizeOverrideMs(100), "chunk_size_ms must be 0 (default) or in [240, 2000]; got 100"],
    [
      "chunk 2001",
      (e) => e.setChunkSizeOverrideMs(2001),
      "chunk_size_ms must be 0 (default) or in [240, 2000]; got 2001",
    ],
    ["vad 0.01", (e) => e.setVadOutputGateSettings(true, 0.01), "vad threshold must be in [0.05, 0.95]; got 0.01"],
    ["vad NaN", (e) => e.setVadOutputGateSettings(true, NaN), "vad threshold must be in [0.05, 0.95]; got NaN"],
    [
      "noise 3",
      (e) => e.setNoiseSuppressionLevel(3),
      "noise suppression level must be 0 (light), 1 (standard), or 2 (aggressive); got 3",
    ],
    [
      "noise 1.5",
      (e) => e.setNoiseSuppressionLevel(1.5),
      "noise suppression level must be 0 (light), 1 (standard), or 2 (aggressive); got 1.5",
    ],
    [
      "acceleration 3",
      (e) => e.setAccelerationMode(3),
      "acceleration mode must be 0 (auto), 1 (directml), or 2 (cpu); got 3",
    ],
    [
      "input gate -121",
      (e) => e.setInputGateThresholdDb(-121),
      "input gate threshold must be in [-120, 0] dBFS or -Infinity (off); got -121",
    ],
    [
      "output gate 1",
      (e) => e.setOutputGateThresholdDb(1),
      "output gate threshold must be in [-120, 0] dBFS or -Infinity (off); got 1",
    ],
    [
      "import without id",
      (e) => e.importVoiceModel({ ...imported("RVC"), voiceModId: "" }).then(() => {}),
      "Voice mod id is required",
    ],
    [
      "import without name",
      (e) => e.importVoiceModel({ ...imported("RVC"), name: " " }).then(() => {}),
      "Voice model name is required",
    ],
    [
      "import without model",
      (e) => e.importVoiceModel({ ...imported("RVC"), modelPath: "" }).then(() => {}),
      "Model file path is required",
    ],
    ["register without id", (e) => e.registerLocalVoicemod("", 0, 0.75, 0), "Voice mod id is required"],
    ["delete without id", (e) => e.deleteVoiceModel(""), "Voice model id is required"],
  ];

  it.each(refusals)("refuses %s", async (_name, call, message) => {
    expect((await settled(call(createPreviewEngine()))).error).toBe(message);
  });

  it("stores accepted settings and answers gates off as null", async () => {
    const e = createPreviewEngine();
    await settled(e.setChunkSizeOverrideMs(480));
    await settled(e.setInputGateThresholdDb(-40));
    await settled(e.setOutputGateThresholdDb(Number.NEGATIVE_INFINITY));
    await settled(e.setVadOutputGateSettings(true, 0.3));
    expect((await settled(e.getChunkSizeOverrideMs())).value).toBe(480);
    expect((await settled(e.getAudioGateThresholds())).value).toEqual([-40, null]);
    expect((await settled(e.getVadOutputGateSettings())).value).toEqual({ enabled: true, threshold: 0.3 });
    expect((await settled(e.toggleMuted())).value).toBe(true);
    expect((await settled(e.takeAutoChunkAdjustEvent())).value).toBeNull();
  });

  function imported(modelType: string) {
    return {
      voiceModId: `vm_${modelType}`,
      name: "Mine",
      modelType,
      modelPath: "/models/net_g.onnx",
      indexPath: "",
      pitchSemitones: 0,
      indexRate: 0.75,
      outputVolumeDb: 0,
    };
  }

  it("runnable ids: base ids, RVC imports of any case and registrations, minus deletions", async () => {
    const e = createPreviewEngine({ now: () => 1_700_000_000_000 });
    const answer = await settled(e.importVoiceModel(imported("rvc")));
    expect(answer.value?.engineModelId).toMatch(/^eng_[0-9a-z]{8}_loyw3v28$/);
    await settled(e.importVoiceModel(imported("DSP")));
    await settled(e.registerLocalVoicemod("vex", 0, 0.75, 0));
    await settled(e.deleteVoiceModel("quorvane_test_hardclip"));
    expect((await settled(e.getRunnableVoiceModIds())).value).toEqual([
      "quorvane_sidecar_passthrough",
      "quorvane_rvc_sidecar_echo",
      "vm_rvc",
      "vex",
    ]);
  });

  it("levels move towards targets while running and are 0 when stopped", async () => {
    let t = 0;
    const e = createPreviewEngine({ random: () => 0.5, now: () => t });
    expect((await settled(e.getInputLevel())).value).toBe(0);
    await settled(e.startEngine());
    const target = 0.005 + 0.5 * 0.695;
    const first = (await settled(e.getInputLevel())).value!;
    expect(first).toBeCloseTo(target * 0.3, 6);
    t += 10;
    const second = (await settled(e.getInputLevel())).value!;
    expect(second).toBeCloseTo(first + (target - first) * 0.3, 6);
    await settled(e.stopEngine());
    expect((await settled(e.getOutputLevel())).value).toBe(0);
  });
});
