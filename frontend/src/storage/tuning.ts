import { KEYS, isBoolean, isNumber, isPlainObject, readJson, writeJson } from "./storage";

/** The engine settings the page keeps and pushes to the engine at every start. */
export interface EngineTuning {
  chunkSizeMs: number;
  vad: { enabled: boolean; threshold: number };
  noiseSuppressionLevel: number;
  inputGateDb: number | null;
  outputGateDb: number | null;
  pttEnabled: boolean;
  autoAdjustEnabled: boolean;
  accelerationMode: number;
}

export function defaultTuning(): EngineTuning {
  return {
    chunkSizeMs: 0,
    vad: { enabled: true, threshold: 0.5 },
    noiseSuppressionLevel: 1,
    inputGateDb: null,
    outputGateDb: null,
    pttEnabled: false,
    autoAdjustEnabled: true,
    accelerationMode: 0,
  };
}

const isLevel = (v: unknown): v is number => v === 0 || v === 1 || v === 2;
const gate = (v: unknown): number | null => (isNumber(v) && v >= -120 && v <= 0 ? v : null);

/** Checks every field on its own; a field that fails takes its default, the others stay. */
export function sanitizeTuning(value: unknown): EngineTuning {
  const d = defaultTuning();
  if (!isPlainObject(value)) return d;
  const vad = isPlainObject(value.vad)
    ? {
        enabled: isBoolean(value.vad.enabled) ? value.vad.enabled : d.vad.enabled,
        threshold: isNumber(value.vad.threshold) ? value.vad.threshold : d.vad.threshold,
      }
    : d.vad;
  return {
    chunkSizeMs: isNumber(value.chunkSizeMs) ? value.chunkSizeMs : d.chunkSizeMs,
    vad,
    noiseSuppressionLevel: isLevel(value.noiseSuppressionLevel) ? value.noiseSuppressionLevel : d.noiseSuppressionLevel,
    inputGateDb: gate(value.inputGateDb),
    outputGateDb: gate(value.outputGateDb),
    pttEnabled: isBoolean(value.pttEnabled) ? value.pttEnabled : d.pttEnabled,
    autoAdjustEnabled: isBoolean(value.autoAdjustEnabled) ? value.autoAdjustEnabled : d.autoAdjustEnabled,
    accelerationMode: isLevel(value.accelerationMode) ? value.accelerationMode : d.accelerationMode,
  };
}

export const readTuning = (): EngineTuning => readJson(KEYS.engineTuning, sanitizeTuning);

/** Reads the record, replaces one field and writes the whole record back. */
export function updateTuning<K extends keyof EngineTuning>(field: K, value: EngineTuning[K]): EngineTuning {
  const next = { ...readTuning(), [field]: value };
  writeJson(KEYS.engineTuning, next);
  return next;
}
