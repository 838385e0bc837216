import type { VelmorraBridge } from "../bridge/shell";
import { toEngineFailure } from "./failure";
import type { EngineService } from "./service";
import type { EngineRuntimeState } from "./types";

/** A gate value as it travels: dBFS, or null for off (negative infinity has no JSON form). */
function gateArg(db: number): number | null {
  return Number.isFinite(db) ? db : null;
}

/** The engine service inside the shell: every operation is exactly one command. */
export function createShellEngineService(bridge: VelmorraBridge): EngineService {
  async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return (await bridge.invoke(cmd, args)) as T;
    } catch (rejection) {
      throw toEngineFailure(rejection);
    }
  }
  const none = async (cmd: string, args: Record<string, unknown> = {}): Promise<void> => {
    await call<unknown>(cmd, args);
  };

  return {
    kind: "shell",
    startEngine: () => none("start_engine"),
    stopEngine: () => none("stop_engine"),
    getRuntimeState: () => call<EngineRuntimeState>("get_runtime_state"),
    getInputLevel: () => call("get_input_level"),
    getOutputLevel: () => call("get_output_level"),
    getRunnableVoiceModIds: () => call("get_runnable_voice_mod_ids"),
    setMonitoringDevice: (deviceId) => none("set_monitoring_device", { deviceId }),
    setVoiceMod: (voiceModId) => none("set_voice_mod", { voiceModId }),
    importVoiceModel: (input) => call("import_voice_model", { input }),
    registerLocalVoicemod: (voiceModId, pitchSemitones, indexRate, outputVolumeDb) =>
      none("register_local_voicemod_cmd", { voiceModId, pitchSemitones, indexRate, outputVolumeDb }),
    updateVoiceModSettings: (id, change) =>
      none("update_voice_mod_settings", {
        id,
        pitchSemitones: change.pitchSemitones,
        indexRate: change.indexRate,
        outputVolumeDb: change.outputVolumeDb,
      }),
    listAudioDevices: () => call("list_audio_devices"),
    getRoutingStatus: () => call("get_routing_status"),
    applyRoutingPlan: (plan) =>
      call("apply_routing_plan", {
        plan: {
          inputDeviceId: plan.inputDeviceId,
          outputDeviceId: plan.outputDeviceId,
          monitoringDeviceId: plan.monitoringDeviceId,
        },
      }),
    getChunkSizeOverrideMs: () => call("get_chunk_size_override_ms"),
    setChunkSizeOverrideMs: (ms) => none("set_chunk_size_override_ms_cmd", { ms }),
    takeAutoChunkAdjustEvent: () => call("take_auto_chunk_adjust_event_cmd"),
    getVadOutputGateSettings: () => call("get_vad_output_gate_settings"),
    setVadOutputGateSettings: (enabled, threshold) => none("set_vad_output_gate_cmd", { enabled, threshold }),
    setAutoAdjustEnabled: (enabled) => none("set_auto_adjust_enabled_cmd", { enabled }),
    getNoiseSuppressionLevel: () => call("get_noise_suppression_level"),
    setNoiseSuppressionLevel: (level) => none("set_noise_suppression_level_cmd", { level }),
    setAccelerationMode: (mode) => none("set_acceleration_mode_cmd", { mode }),
    getAudioGateThresholds: () => call("get_audio_gate_thresholds"),
    setInputGateThresholdDb: (db) => none("set_input_gate_threshold_db_cmd", { db: gateArg(db) }),
    setOutputGateThresholdDb: (db) => none("set_output_gate_threshold_db_cmd", { db: gateArg(db) }),
    setMuted: (muted) => none("set_muted_cmd", { muted }),
    getPttMode: () => call("get_ptt_mode_enabled"),
    setPttMode: (enabled) => none("set_ptt_mode_enabled_cmd", { enabled }),
    setPttKeyHeld: (held) => none("set_ptt_key_held_cmd", { held }),
    setInputDevice: (deviceId) => none("set_input_device", { deviceId }),
    setOutputDevice: (deviceId) => none("set_output_device", { deviceId }),
    deleteVoiceModel: (id) => none("delete_voice_model", { id }),
    refreshAudioDevices: () => call("refresh_audio_devices"),
    detectRecommendedVirtualDevices: () => call("detect_recommended_virtual_devices"),
    validateRoutingSetup: (plan) => call("validate_routing_setup", { plan }),
    getAccelerationMode: () => call("get_acceleration_mode_cmd"),
    getMuted: () => call("get_muted"),
    toggleMuted: () => call("toggle_muted_cmd"),
  };
}
