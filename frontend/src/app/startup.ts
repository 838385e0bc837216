import type { EngineService } from "../engine/service";
import { readTuning } from "../storage/tuning";

/**
 * Sends the stored tuning with the eight setters, in this order, without
 * waiting between them; each failure is only logged.
 */
export function pushTuning(service: EngineService): void {
  const t = readTuning();
  const gate = (db: number | null) => (db === null ? Number.NEGATIVE_INFINITY : db);
  const ignore = (what: string) => (err: unknown) => console.warn(`[quorvane] tuning push: ${what} failed:`, err);
  service.setChunkSizeOverrideMs(t.chunkSizeMs).catch(ignore("chunk size"));
  service.setVadOutputGateSettings(t.vad.enabled, t.vad.threshold).catch(ignore("vad"));
  service.setNoiseSuppressionLevel(t.noiseSuppressionLevel).catch(ignore("noise suppression"));
  service.setInputGateThresholdDb(gate(t.inputGateDb)).catch(ignore("input gate"));
  service.setOutputGateThresholdDb(gate(t.outputGateDb)).catch(ignore("output gate"));
  service.setPttMode(t.pttEnabled).catch(ignore("push-to-talk"));
  service.setAutoAdjustEnabled(t.autoAdjustEnabled).catch(ignore("auto-adjust"));
  service.setAccelerationMode(t.accelerationMode).catch(ignore("acceleration mode"));
}
