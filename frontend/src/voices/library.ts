import { migrateLibraryKey } from "../storage/library";
import { KEYS, isPlainObject, readJson } from "../storage/storage";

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
    dsp("vfx_robot", "Robot", "Effect", "Ring-modulated metallic timbre. Friendly automaton — not menacing, just metallic."),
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
    dsp("vfx_autotune", "Autotune", "Effect", "Chromatic pitch snap. Sing into it — every note locks to the nearest semitone."),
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

const isVoiceLike = (v: unknown): v is VoiceRecord =>
  isPlainObject(v) && typeof v.id === "string" && typeof v.name === "string";

/** The stored library (after moving an older library key into place), or the built-in records. */
export function readLibrary(): VoiceRecord[] {
  migrateLibraryKey();
  return readJson(KEYS.voiceMods, (v) => (Array.isArray(v) ? v.filter(isVoiceLike) : builtInVoices()));
}
