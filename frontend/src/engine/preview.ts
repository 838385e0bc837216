import { EngineFailure } from "./failure";
import { PREVIEW_DEVICES } from "./previewDevices";
import { validatePlan } from "./previewRouting";
import type { EngineService } from "./service";
import type { AudioDeviceInfo, RoutingPlanInput, RoutingStatus } from "./types";

// Answer delays in ms; operations not listed answer at once.
const DELAY = {
  start: 280,
  stop: 140,
  setDevice: 80,
  applyPlan: 80,
  setMonitoring: 60,
  setVoice: 60,
  importModel: 220,
  deleteModel: 100,
  refreshDevices: 40,
  register: 20,
  listDevices: 20,
  recommended: 20,
  routingStatus: 20,
  validate: 20,
  voiceSettings: 8,
  runtimeState: 0,
  runnableIds: 0,
} as const;

const BASE_RUNNABLE_IDS = ["quorvane_test_hardclip", "quorvane_sidecar_passthrough", "quorvane_rvc_sidecar_echo"];

export interface PreviewOptions {
  random?: () => number;
  now?: () => number;
}

/** Simulated input/output level: eases 30 % towards a target redrawn every 120–360 ms while running. */
class SimulatedLevel {
  private value = 0;
  private target = 0;
  private nextDrawAt = 0;

  constructor(
    private readonly random: () => number,
    private readonly now: () => number,
  ) {}

  read(running: boolean): number {
    if (!running) {
      this.value = 0;
      this.nextDrawAt = 0;
      return 0;
    }
    const t = this.now();
    if (t >= this.nextDrawAt) {
      this.target = 0.005 + this.random() * (0.7 - 0.005);
      this.nextDrawAt = t + 120 + this.random() * 240;
    }
    this.value += (this.target - this.value) * 0.3;
    return this.value;
  }
}

function blank(text: string): boolean {
  return text.trim().length === 0;
}

function randomBase36(random: () => number, length: number): string {
  let out = "";
  for (let i = 0; i < length; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

/**
 * The engine the page talks to in an ordinary browser: devices, routing,
 * levels, settings and voice registration, simulated for the page's lifetime.
 */
export function createPreviewEngine(options: PreviewOptions = {}): EngineService {
  const random = options.random ?? Math.random;
  const now = options.now ?? Date.now;
  const devices: readonly AudioDeviceInfo[] = PREVIEW_DEVICES;

  let routing: RoutingPlanInput = { inputDeviceId: null, outputDeviceId: null, monitoringDeviceId: null };
  let running = false;
  const inputLevel = new SimulatedLevel(random, now);
  const outputLevel = new SimulatedLevel(random, now);
  const importedRvc = new Set<string>();
  const registered = new Set<string>();
  const deleted = new Set<string>();
  const settings = {
    chunkSizeMs: 0,
    vad: { enabled: false, threshold: 0.5 },
    noiseLevel: 1,
    accelerationMode: 0,
    inputGateDb: null as number | null,
    outputGateDb: null as number | null,
    muted: false,
    ptt: false,
  };

  function after<T>(ms: number, answer: () => T): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      setTimeout(() => {
        try {
          resolve(answer());
        } catch (err) {
          reject(err);
        }
      }, ms);
    });
  }
  function atOnce<T>(answer: () => T): Promise<T> {
    try {
      return Promise.resolve(answer());
    } catch (err) {
      return Promise.reject(err);
    }
  }
  const refuse = (message: string): never => {
    throw new EngineFailure(message);
  };

  function status(): RoutingStatus {
    return { ...routing, ...validatePlan(routing, devices) };
  }
  function apply(plan: RoutingPlanInput): RoutingStatus {
    const verdict = validatePlan(plan, devices);
    const firstError = verdict.warnings.find((w) => w.severity === "error");
    if (firstError) refuse(firstError.message || "routing plan rejected");
    routing = { ...plan };
    return { ...routing, ...verdict };
  }
  function checkGate(which: "input" | "output", db: number | null): number | null {
    if (db === null || !Number.isFinite(db)) return null;
    if (db < -120 || db > 0) refuse(`${which} gate threshold must be in [-120, 0] dBFS or -Infinity (off); got ${db}`);
    return db;
  }
  const isLevel = (v: number) => Number.isInteger(v) && v >= 0 && v <= 2;

  return {
    kind: "preview",
    startEngine: () => after(DELAY.start, () => void (running = true)),
    stopEngine: () => after(DELAY.stop, () => void (running = false)),
    getRuntimeState: () => after(DELAY.runtimeState, () => (running ? { kind: "running" } : { kind: "stopped" })),
    getInputLevel: () => atOnce(() => inputLevel.read(running)),
    getOutputLevel: () => atOnce(() => outputLevel.read(running)),
    getRunnableVoiceModIds: () =>
      after(DELAY.runnableIds, () => {
        const ids = new Set([...BASE_RUNNABLE_IDS, ...importedRvc, ...registered]);
        for (const id of deleted) ids.delete(id);
        return [...ids];
      }),
    setMonitoringDevice: (deviceId) =>
      after(DELAY.setMonitoring, () => void apply({ ...routing, monitoringDeviceId: deviceId })),
    setVoiceMod: () => after(DELAY.setVoice, () => undefined),
    importVoiceModel: (input) =>
      after(DELAY.importModel, () => {
        if (blank(input.voiceModId)) refuse("Voice mod id is required");
        if (blank(input.name)) refuse("Voice model name is required");
        if (blank(input.modelPath)) refuse("Model file path is required");
        if (input.modelType.toUpperCase() === "RVC") importedRvc.add(input.voiceModId);
        deleted.delete(input.voiceModId);
        return { engineModelId: `eng_${randomBase36(random, 8)}_${now().toString(36)}` };
      }),
    registerLocalVoicemod: (voiceModId) =>
      after(DELAY.register, () => {
        if (blank(voiceModId)) refuse("Voice mod id is required");
        registered.add(voiceModId);
        deleted.delete(voiceModId);
      }),
    updateVoiceModSettings: () => after(DELAY.voiceSettings, () => undefined),
    listAudioDevices: () => after(DELAY.listDevices, () => devices.map((d) => ({ ...d }))),
    getRoutingStatus: () => after(DELAY.routingStatus, status),
    applyRoutingPlan: (plan) => after(DELAY.applyPlan, () => apply(plan)),
    getChunkSizeOverrideMs: () => atOnce(() => settings.chunkSizeMs),
    setChunkSizeOverrideMs: (ms) =>
      atOnce(() => {
        if (!(ms === 0 || (Number.isInteger(ms) && ms >= 240 && ms <= 2000)))
          refuse(`chunk_size_ms must be 0 (default) or in [240, 2000]; got ${ms}`);
        settings.chunkSizeMs = ms;
      }),
    takeAutoChunkAdjustEvent: () => atOnce(() => null),
    getVadOutputGateSettings: () => atOnce(() => ({ ...settings.vad })),
    setVadOutputGateSettings: (enabled, threshold) =>
      atOnce(() => {
        if (!Number.isFinite(threshold) || threshold < 0.05 || threshold > 0.95)
          refuse(`vad threshold must be in [0.05, 0.95]; got ${threshold}`);
        settings.vad = { enabled, threshold };
      }),
    setAutoAdjustEnabled: () => atOnce(() => undefined),
    getNoiseSuppressionLevel: () => atOnce(() => settings.noiseLevel),
    setNoiseSuppressionLevel: (level) =>
      atOnce(() => {
        if (!isLevel(level))
          refuse(`noise suppression level must be 0 (light), 1 (standard), or 2 (aggressive); got ${level}`);
        settings.noiseLevel = level;
      }),
    setAccelerationMode: (mode) =>
      atOnce(() => {
        if (!isLevel(mode)) refuse(`acceleration mode must be 0 (auto), 1 (directml), or 2 (cpu); got ${mode}`);
        settings.accelerationMode = mode;
      }),
    getAudioGateThresholds: () => atOnce((): [unknown, unknown] => [settings.inputGateDb, settings.outputGateDb]),
    setInputGateThresholdDb: (db) => atOnce(() => void (settings.inputGateDb = checkGate("input", db))),
    setOutputGateThresholdDb: (db) => atOnce(() => void (settings.outputGateDb = checkGate("output", db))),
    setMuted: (muted) => atOnce(() => void (settings.muted = muted)),
    getPttMode: () => atOnce(() => settings.ptt),
    setPttMode: (enabled) => atOnce(() => void (settings.ptt = enabled)),
    setPttKeyHeld: () => atOnce(() => undefined),
    setInputDevice: (deviceId) =>
      after(DELAY.setDevice, () => {
        if (blank(deviceId)) refuse("Input device id is required");
        apply({ ...routing, inputDeviceId: deviceId });
      }),
    setOutputDevice: (deviceId) =>
      after(DELAY.setDevice, () => {
        if (blank(deviceId)) refuse("Output device id is required");
        apply({ ...routing, outputDeviceId: deviceId });
      }),
    deleteVoiceModel: (id) =>
      after(DELAY.deleteModel, () => {
        if (blank(id)) refuse("Voice model id is required");
        importedRvc.delete(id);
        registered.delete(id);
        deleted.add(id);
      }),
    refreshAudioDevices: () => after(DELAY.refreshDevices, () => devices.map((d) => ({ ...d }))),
    detectRecommendedVirtualDevices: () =>
      after(DELAY.recommended, () => {
        const sinks = devices.filter((d) => d.direction === "output" && d.origin === "virtual_sink");
        const pick = sinks.find((d) => d.family === "vb-cable") ?? sinks[0] ?? null;
        const families = [...new Set(sinks.map((d) => d.family).filter((f): f is string => !!f))].sort();
        return {
          recommendedOutputDeviceId: pick ? pick.id : null,
          recommendedFamily: pick ? (pick.family ?? null) : null,
          installedFamilies: families,
        };
      }),
    validateRoutingSetup: (plan) => after(DELAY.validate, () => validatePlan(plan, devices)),
    getAccelerationMode: () => atOnce(() => settings.accelerationMode),
    getMuted: () => atOnce(() => settings.muted),
    toggleMuted: () => atOnce(() => (settings.muted = !settings.muted)),
  };
}
