import { describe, expect, it } from "vitest";
import commandList from "../../../src/app/command_list.json";
import type { VelmorraBridge } from "../../src/bridge/shell";
import { EngineFailure, NATIVE_COMMAND_FAILED } from "../../src/engine/failure";
import type { EngineService } from "../../src/engine/service";
import { createShellEngineService } from "../../src/engine/shellService";

interface Arg {
  key: string;
  kind: string;
}
const commands = new Map(commandList.commands.map((c) => [c.name, c.args as Arg[]]));

function recordingBridge(answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const bridge = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      return answer(cmd);
    },
  } as unknown as VelmorraBridge;
  return { bridge, calls };
}

const plan = { inputDeviceId: "a", outputDeviceId: "b", monitoringDeviceId: null };
const input = {
  voiceModId: "vm_1",
  name: "n",
  modelType: "RVC",
  modelPath: "/m",
  indexPath: "",
  pitchSemitones: 0,
  indexRate: 0.5,
  outputVolumeDb: 0,
};

// every operation, its sample call, the command and the exact payload
const operations: Array<
  [keyof EngineService, (s: EngineService) => Promise<unknown>, string, Record<string, unknown>]
> = [
  ["startEngine", (s) => s.startEngine(), "start_engine", {}],
  ["stopEngine", (s) => s.stopEngine(), "stop_engine", {}],
  ["getRuntimeState", (s) => s.getRuntimeState(), "get_runtime_state", {}],
  ["getInputLevel", (s) => s.getInputLevel(), "get_input_level", {}],
  ["getOutputLevel", (s) => s.getOutputLevel(), "get_output_level", {}],
  ["getRunnableVoiceModIds", (s) => s.getRunnableVoiceModIds(), "get_runnable_voice_mod_ids", {}],
  ["setMonitoringDevice", (s) => s.setMonitoringDevice(null), "set_monitoring_device", { deviceId: null }],
  ["setVoiceMod", (s) => s.setVoiceMod("vex"), "set_voice_mod", { voiceModId: "vex" }],
  ["importVoiceModel", (s) => s.importVoiceModel(input), "import_voice_model", { input }],
  [
    "registerLocalVoicemod",
    (s) => s.registerLocalVoicemod("vex", 1, 0.75, -2),
    "register_local_voicemod_cmd",
    { voiceModId: "vex", pitchSemitones: 1, indexRate: 0.75, outputVolumeDb: -2 },
  ],
  [
    "updateVoiceModSettings",
    (s) => s.updateVoiceModSettings("vm_1", { pitchSemitones: 2, indexRate: null, outputVolumeDb: null }),
    "update_voice_mod_settings",
    { id: "vm_1", pitchSemitones: 2, indexRate: null, outputVolumeDb: null },
  ],
  ["listAudioDevices", (s) => s.listAudioDevices(), "list_audio_devices", {}],
  ["getRoutingStatus", (s) => s.getRoutingStatus(), "get_routing_status", {}],
  ["applyRoutingPlan", (s) => s.applyRoutingPlan(plan), "apply_routing_plan", { plan }],
  ["getChunkSizeOverrideMs", (s) => s.getChunkSizeOverrideMs(), "get_chunk_size_override_ms", {}],
  ["setChunkSizeOverrideMs", (s) => s.setChunkSizeOverrideMs(480), "set_chunk_size_override_ms_cmd", { ms: 480 }],
  ["takeAutoChunkAdjustEvent", (s) => s.takeAutoChunkAdjustEvent(), "take_auto_chunk_adjust_event_cmd", {}],
  ["getVadOutputGateSettings", (s) => s.getVadOutputGateSettings(), "get_vad_output_gate_settings", {}],
  [
    "setVadOutputGateSettings",
    (s) => s.setVadOutputGateSettings(true, 0.4),
    "set_vad_output_gate_cmd",
    { enabled: true, threshold: 0.4 },
  ],
  ["setAutoAdjustEnabled", (s) => s.setAutoAdjustEnabled(false), "set_auto_adjust_enabled_cmd", { enabled: false }],
  ["getNoiseSuppressionLevel", (s) => s.getNoiseSuppressionLevel(), "get_noise_suppression_level", {}],
  ["setNoiseSuppressionLevel", (s) => s.setNoiseSuppressionLevel(2), "set_noise_suppression_level_cmd", { level: 2 }],
  ["setAccelerationMode", (s) => s.setAccelerationMode(1), "set_acceleration_mode_cmd", { mode: 1 }],
  ["getAudioGateThresholds", (s) => s.getAudioGateThresholds(), "get_audio_gate_thresholds", {}],
  ["setInputGateThresholdDb", (s) => s.setInputGateThresholdDb(-30), "set_input_gate_threshold_db_cmd", { db: -30 }],
  [
    "setOutputGateThresholdDb",
    (s) => s.setOutputGateThresholdDb(Number.NEGATIVE_INFINITY),
    "set_output_gate_threshold_db_cmd",
    { db: null },
  ],
  ["setMuted", (s) => s.setMuted(true), "set_muted_cmd", { muted: true }],
  ["getPttMode", (s) => s.getPttMode(), "get_ptt_mode_enabled", {}],
  ["setPttMode", (s) => s.setPttMode(true), "set_ptt_mode_enabled_cmd", { enabled: true }],
  ["setPttKeyHeld", (s) => s.setPttKeyHeld(false), "set_ptt_key_held_cmd", { held: false }],
  ["setInputDevice", (s) => s.setInputDevice("a"), "set_input_device", { deviceId: "a" }],
  ["setOutputDevice", (s) => s.setOutputDevice("b"), "set_output_device", { deviceId: "b" }],
  ["deleteVoiceModel", (s) => s.deleteVoiceModel("eng_1"), "delete_voice_model", { id: "eng_1" }],
  ["refreshAudioDevices", (s) => s.refreshAudioDevices(), "refresh_audio_devices", {}],
  [
    "detectRecommendedVirtualDevices",
    (s) => s.detectRecommendedVirtualDevices(),
    "detect_recommended_virtual_devices",
    {},
  ],
  ["validateRoutingSetup", (s) => s.validateRoutingSetup(plan), "validate_routing_setup", { plan }],
  ["getAccelerationMode", (s) => s.getAccelerationMode(), "get_acceleration_mode_cmd", {}],
  ["getMuted", (s) => s.getMuted(), "get_muted", {}],
  ["toggleMuted", (s) => s.toggleMuted(), "toggle_muted_cmd", {}],
];

describe("engine service inside the shell", () => {
  it.each(operations)("%s invokes exactly one command with its declared keys", async (_op, call, cmd, payload) => {
    const { bridge, calls } = recordingBridge();
    await call(createShellEngineService(bridge));
    expect(calls).toEqual([{ cmd, args: payload }]);
    const declared = commands.get(cmd);
    expect(declared, `${cmd} is in the command list`).toBeDefined();
    const payloadKeys = declared!.filter((a) => a.kind !== "injected").map((a) => a.key);
    expect(Object.keys(payload).sort()).toEqual([...payloadKeys].sort());
  });

  it("covers every operation of the service", () => {
    const { bridge } = recordingBridge();
    const service = createShellEngineService(bridge);
    const ops = Object.keys(service)
      .filter((k) => k !== "kind")
      .sort();
    expect(ops).toEqual(operations.map(([op]) => op).sort());
  });

  it("never sends the command the page has no use for, nor get_engine_info, which the page reads once by itself", () => {
    const sent = new Set(operations.map(([, , cmd]) => cmd));
    expect(sent.has("get_auto_adjust_enabled_cmd")).toBe(false);
    expect(sent.has("get_engine_info")).toBe(false);
  });

  it("a rejection becomes an engine failure carrying the native text", async () => {
    const { bridge } = recordingBridge(() => Promise.reject("Engine is already running"));
    const failure = await createShellEngineService(bridge)
      .startEngine()
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(EngineFailure);
    expect(failure).toMatchObject({ message: "Engine is already running", code: NATIVE_COMMAND_FAILED });
  });
});

describe("command list", () => {
  it("holds the 59 commands once each, 16 of them tasks", () => {
    const names = commandList.commands.map((c) => c.name);
    expect(new Set(names).size).toBe(59);
    expect(
      commandList.commands
        .filter((c) => c.runs === "task")
        .map((c) => c.name)
        .sort(),
    ).toEqual(
      [
        "start_engine",
        "stop_engine",
        "set_voice_mod",
        "import_voice_model",
        "delete_voice_model",
        "download_starter_voice",
        "fetch_voice_catalog",
        "fetch_premium_catalog",
        "download_premium_voice",
        "studio_list_clips",
        "studio_synth_clip",
        "studio_get_clip_audio",
        "studio_get_clip_source_audio",
        "studio_rename_clip",
        "studio_delete_clip",
        "studio_export_clip",
      ].sort(),
    );
    const kinds = new Set(commandList.commands.flatMap((c) => c.args.map((a) => a.kind)));
    expect([...kinds].sort()).toEqual(
      [
        "bool",
        "f32",
        "f32_or_null",
        "injected",
        "optional_f32",
        "optional_string",
        "record",
        "string",
        "u32",
        "u8",
      ].sort(),
    );
  });
});
