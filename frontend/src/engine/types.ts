// Records exchanged with the native engine commands (camelCase JSON).

/**
 * A running engine's state carries, once both devices have told theirs, its
 * own measurement of the delay from the microphone to the cable in ms, and
 * the voice it runs when one is selected.
 */
export type EngineRuntimeState =
  | { kind: "stopped" }
  | { kind: "running"; latencyMs?: number; voiceModId?: string }
  | { kind: "failed"; message: string; lostDevice?: LostDevice };

/** What left while the engine ran on it (a failed state's `lostDevice`): a device, or the audio server. */
export interface LostDevice {
  role: "input" | "output" | "server";
  id: string | null;
  label: string | null;
  /** The virtual cable family it belonged to ("vb-cable"), or null. */
  family: string | null;
}

export type DeviceDirection = "input" | "output";
export type DeviceOrigin = "physical" | "virtual_sink" | "virtual_source" | "unknown_virtual";

export interface AudioDeviceInfo {
  id: string;
  label: string;
  direction: DeviceDirection;
  origin: DeviceOrigin;
  family?: string | null;
  isDefault: boolean;
  channels: number;
  sampleRate: number;
}

export type WarningSeverity = "info" | "warning" | "error";
export type RoutingReadiness = "ready" | "not_ready" | "degraded";

export interface RoutingWarning {
  code: string;
  message: string;
  severity: WarningSeverity;
}

export interface RoutingPlanInput {
  inputDeviceId: string | null;
  outputDeviceId: string | null;
  monitoringDeviceId: string | null;
}

export interface RoutingValidation {
  readiness: RoutingReadiness;
  warnings: RoutingWarning[];
}

export interface RoutingStatus extends RoutingValidation {
  inputDeviceId: string | null;
  outputDeviceId: string | null;
  monitoringDeviceId: string | null;
}

export interface RecommendedVirtualDevices {
  recommendedOutputDeviceId: string | null;
  recommendedFamily: string | null;
  installedFamilies: string[];
}

export interface ImportVoiceModelInput {
  voiceModId: string;
  name: string;
  modelType: string;
  modelPath: string;
  indexPath: string;
  pitchSemitones: number;
  indexRate: number;
  outputVolumeDb: number;
}

export interface AutoChunkAdjustEvent {
  toMs: number;
  direction: "up" | "down";
}

export interface VadOutputGateSettings {
  enabled: boolean;
  threshold: number;
}

/** Changed voice settings of an imported voice: the changed one set, the others null. */
export interface VoiceModSettingsChange {
  pitchSemitones: number | null;
  indexRate: number | null;
  outputVolumeDb: number | null;
}
