import type {
  AudioDeviceInfo,
  AutoChunkAdjustEvent,
  EngineRuntimeState,
  ImportVoiceModelInput,
  RecommendedVirtualDevices,
  RoutingPlanInput,
  RoutingStatus,
  RoutingValidation,
  VadOutputGateSettings,
  VoiceModSettingsChange,
} from "./types";

/**
 * The engine service: one operation per engine command. Inside the shell each
 * operation invokes its command; outside it the preview engine answers. Every
 * rejection is an EngineFailure.
 */
export interface EngineService {
  readonly kind: "shell" | "preview";
  startEngine(): Promise<void>;
  stopEngine(): Promise<void>;
  getRuntimeState(): Promise<EngineRuntimeState>;
  getInputLevel(): Promise<number>;
  getOutputLevel(): Promise<number>;
  getRunnableVoiceModIds(): Promise<string[]>;
  setMonitoringDevice(deviceId: string | null): Promise<void>;
  setVoiceMod(voiceModId: string | null): Promise<void>;
  importVoiceModel(input: ImportVoiceModelInput): Promise<{ engineModelId: string }>;
  registerLocalVoicemod(
    voiceModId: string,
    pitchSemitones: number,
    indexRate: number,
    outputVolumeDb: number,
  ): Promise<void>;
  updateVoiceModSettings(id: string, change: VoiceModSettingsChange): Promise<void>;
  listAudioDevices(): Promise<AudioDeviceInfo[]>;
  getRoutingStatus(): Promise<RoutingStatus>;
  applyRoutingPlan(plan: RoutingPlanInput): Promise<RoutingStatus>;
  getChunkSizeOverrideMs(): Promise<number>;
  setChunkSizeOverrideMs(ms: number): Promise<void>;
  takeAutoChunkAdjustEvent(): Promise<AutoChunkAdjustEvent | null>;
  getVadOutputGateSettings(): Promise<VadOutputGateSettings>;
  setVadOutputGateSettings(enabled: boolean, threshold: number): Promise<void>;
  setAutoAdjustEnabled(enabled: boolean): Promise<void>;
  getNoiseSuppressionLevel(): Promise<number>;
  setNoiseSuppressionLevel(level: number): Promise<void>;
  setAccelerationMode(mode: number): Promise<void>;
  /** [input dBFS, output dBFS]; anything but a number means the gate is off. */
  getAudioGateThresholds(): Promise<[unknown, unknown]>;
  /** dBFS, or -Infinity for off. */
  setInputGateThresholdDb(db: number): Promise<void>;
  setOutputGateThresholdDb(db: number): Promise<void>;
  setMuted(muted: boolean): Promise<void>;
  getPttMode(): Promise<boolean>;
  setPttMode(enabled: boolean): Promise<void>;
  setPttKeyHeld(held: boolean): Promise<void>;
  setInputDevice(deviceId: string): Promise<void>;
  setOutputDevice(deviceId: string): Promise<void>;
  deleteVoiceModel(id: string): Promise<void>;
  refreshAudioDevices(): Promise<AudioDeviceInfo[]>;
  detectRecommendedVirtualDevices(): Promise<RecommendedVirtualDevices>;
  validateRoutingSetup(plan: RoutingPlanInput): Promise<RoutingValidation>;
  getAccelerationMode(): Promise<number>;
  getMuted(): Promise<boolean>;
  toggleMuted(): Promise<boolean>;
}
