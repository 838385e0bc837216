import { migrateLibraryKey } from "../storage/library";
import { KEYS, isPlainObject, readJson, writeJson } from "../storage/storage";

export type VoiceCategory = "Broadcast" | "Vocal" | "Effect" | "Character" | "Cinematic" | "Custom";

/** One voice of the library, as stored under the library key. */
export interface VoiceRecord {
  id: string;
  name: string;
  description: string;
  category: string;
  enabled: boolean;
  favorite: boolean;
  modelType: string;
  modelPath: string;
  indexPath: string;
  license: string;
  createdAt: number;
  pitchSemitones: number;
  indexRate: number;
  outputVolumeDb: number;
  bundled: boolean;
}

const PRESET_LICENSE = "built-in fictional preset";

function rvc(id: string, name: string, category: VoiceCategory, pitch: number, description: string): VoiceRecord {
  return {
    id,
    name,
    description,
    category,
    enabled: true,
    favorite: false,
    modelType: "RVC",
    modelPath: `bundled://${id}/net_g.onnx`,
    indexPath: `bundled://${id}/index.faiss`,
    license: PRESET_LICENSE,
    createdAt: 0,
    pitchSemitones: pitch,
    indexRate: 0.75,
    outputVolumeDb: 0,
    bundled: true,
  };
}

function dsp(id: string, name: string, category: VoiceCategory, description: string): VoiceRecord {
  return { ...rvc(id, name, category, 0, description), modelType: "DSP", modelPath: "", indexPath: "", indexRate: 0 };
}

export function builtInVoices(): VoiceRecord[] {
  return [
    rvc("vex", "Vex", "Character", 0, "Otherworldly visitor with a calm, curious tone."),
    rvc("mika", "Mika", "Character", 12, "Bright, energetic anime girl with a playful edge."),
    rvc("the-trailer", "The Trailer", "Cinematic", 0, "In a world... where every line lands like a drumstrike."),
    rvc("reginald", "Reginald", "Character", 0, "Refined English gentleman with a dry, knowing wit."),
    rvc("goth-mommy", "Goth Mommy", "Vocal", 12, "Sultry alt-feminine. Velvet vocals with a hint of darkness."),
    rvc("galley", "Galley", "Character", 6, "Exuberant cartoon chef. Big grin, bigger energy."),
    dsp("vfx_pilot_radio", "Pilot Radio", "Effect", "Voice-of-god aviation comm. Compressed, punchy, all signal."),
    dsp("vfx_telephone", "Telephone", "Effect", "Old-school landline. 1980s phone call, all nostalgia."),
    dsp("vfx_megaphone", "Megaphone", "Effect", "Yelling through a cone at a protest. Loud, honky, urgent."),
    dsp(
      "vfx_robot",
      "Robot",
      "Effect",
      "Ring-modulated metallic timbre. Friendly automaton — not menacing, just metallic.",
    ),
    dsp(
      "vfx_reverb",
      "Reverb",
      "Effect",
      "Algorithmic hall reverb. Adds room + tail without losing intelligibility. Cinematic narrator energy.",
    ),
    dsp(
      "vfx_demon",
      "Demon",
      "Effect",
      "Pitch-dropped, dark, growly. The creature voice — straight out of a horror movie trailer.",
    ),
    dsp(
      "vfx_autotune",
      "Autotune",
      "Effect",
      "Chromatic pitch snap. Sing into it — every note locks to the nearest semitone.",
    ),
    dsp(
      "mic_clean_studio",
      "Clean Studio Mic",
      "Broadcast",
      "Broadcast-clean polish. Clearer, tighter, controlled — NPR-interview vibe on any mic.",
    ),
    dsp(
      "mic_podcast",
      "Podcast Voice",
      "Broadcast",
      "Warm late-night-FM richness. Glued, intimate, analog-shaped — the radio-host treatment.",
    ),
  ];
}

const isVoiceLike = (v: unknown): v is Record<string, unknown> & { id: string; name: string } =>
  isPlainObject(v) && typeof v.id === "string" && typeof v.name === "string";

const TUNING_FILL = { pitchSemitones: 12, indexRate: 0.75, outputVolumeDb: 0 } as const;

/**
 * A stored record with every field of its type: a missing or non-numeric tuning
 * value takes its fill value (12 st, 0.75, 0 dB); other fields of the wrong
 * type take a neutral value so no view trips over a record an older page wrote.
 */
export function normalizeRecord(v: Record<string, unknown> & { id: string; name: string }): VoiceRecord {
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  const flag = (x: unknown, fallback: boolean) => (typeof x === "boolean" ? x : fallback);
  const num = (x: unknown, fallback: number) => (typeof x === "number" && Number.isFinite(x) ? x : fallback);
  return {
    ...v,
    id: v.id,
    name: v.name,
    description: text(v.description),
    category: text(v.category),
    enabled: flag(v.enabled, true),
    favorite: flag(v.favorite, false),
    modelType: text(v.modelType),
    modelPath: text(v.modelPath),
    indexPath: text(v.indexPath),
    license: text(v.license),
    createdAt: num(v.createdAt, 0),
    pitchSemitones: num(v.pitchSemitones, TUNING_FILL.pitchSemitones),
    indexRate: num(v.indexRate, TUNING_FILL.indexRate),
    outputVolumeDb: num(v.outputVolumeDb, TUNING_FILL.outputVolumeDb),
    bundled: flag(v.bundled, false),
  };
}

/** Built-in records missing from a stored library are appended at its end, in built-in order. */
export function withBuiltIns(records: readonly VoiceRecord[]): VoiceRecord[] {
  const have = new Set(records.map((r) => r.id));
  return [...records, ...builtInVoices().filter((b) => !have.has(b.id))];
}

/**
 * The library at page load: the stored array (after moving an older library key
 * into place) or the built-in records, completed and written back.
 */
export function readLibrary(): VoiceRecord[] {
  migrateLibraryKey();
  const stored = readJson(KEYS.voiceMods, (v) => (Array.isArray(v) ? v : null));
  const records = stored === null ? builtInVoices() : withBuiltIns(stored.filter(isVoiceLike).map(normalizeRecord));
  writeLibrary(records);
  return records;
}

export const writeLibrary = (records: readonly VoiceRecord[]): void => writeJson(KEYS.voiceMods, records);

/** A tuning change of one record; other fields and other records stay. */
export type TuningChange = Partial<Pick<VoiceRecord, "pitchSemitones" | "indexRate" | "outputVolumeDb">>;

export function withTuning(records: readonly VoiceRecord[], id: string, change: TuningChange): VoiceRecord[] {
  if (!records.some((r) => r.id === id)) return [...records];
  return records.map((r) => (r.id === id ? { ...r, ...change } : r));
}

/** Removing drops an imported record; a built-in record always stays. */
export function withoutRecord(records: readonly VoiceRecord[], id: string): VoiceRecord[] {
  return records.filter((r) => r.id !== id || r.bundled);
}

export const isImportedId = (id: string) => id.startsWith("vm_");
