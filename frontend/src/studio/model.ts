import { fnv1a32 } from "../components/coverArt";

// The records, texts and small calculations of Vodizi Zaduv, apart from drawing.

export const SCRIPT_LIMIT = 5000;
export const INSTRUCTION_LIMIT = 500;
export const CLIP_CAP = 200;
/** How long a finished job's full bar stays before the Generate button returns. */
export const DONE_HOLD_MS = 800;

export type TtsEngine = "kokoro" | "openai";
export type CloudModel = "gpt-4o-mini-tts" | "tts-1-hd" | "tts-1";

export interface TtsVoice {
  id: string;
  displayName: string;
  language: string;
  gender: string;
  description: string;
}

export interface TargetVoiceFolder {
  id: string;
  displayName: string;
  voicemodPath: string;
  indexPath: string | null;
  defaultPitchSt: number;
}

/** A voice the clip can speak in: a known voice with an installed folder. */
export interface TargetChoice {
  id: string;
  name: string;
  voicemodPath: string;
  indexPath: string | null;
  runnable: boolean;
}

export interface ClipMeta {
  id: string;
  title: string;
  targetVoiceId: string;
  targetVoiceName: string;
  createdAt: number;
  durationS: number;
  sampleRate: number;
  [other: string]: unknown;
}

export interface CloudNarrator {
  id: string;
  name: string;
  gender: "Female" | "Male" | "Neutral";
  steerable: boolean;
  description: string;
}

export const DEFAULT_LOCAL_NARRATOR = "michael";
export const DEFAULT_CLOUD_NARRATOR = "nova";
export const DEFAULT_CLOUD_MODEL: CloudModel = "gpt-4o-mini-tts";

export const CLOUD_NARRATORS: readonly CloudNarrator[] = [
  {
    id: "alloy",
    name: "Alloy",
    gender: "Neutral",
    steerable: false,
    description: "Neutral, balanced. Default and most versatile.",
  },
  { id: "echo", name: "Echo", gender: "Male", steerable: false, description: "Clear and even, a steady explainer." },
  {
    id: "fable",
    name: "Fable",
    gender: "Neutral",
    steerable: false,
    description: "Warm storyteller with a light lilt.",
  },
  { id: "onyx", name: "Onyx", gender: "Male", steerable: false, description: "Deep and authoritative." },
  { id: "nova", name: "Nova", gender: "Female", steerable: false, description: "Bright, friendly and upbeat." },
  { id: "shimmer", name: "Shimmer", gender: "Female", steerable: false, description: "Soft and airy, calm delivery." },
  {
    id: "ash",
    name: "Ash",
    gender: "Male",
    steerable: true,
    description: "Relaxed and conversational. Instruction-steerable.",
  },
  {
    id: "ballad",
    name: "Ballad",
    gender: "Male",
    steerable: true,
    description: "Smooth and expressive. Instruction-steerable.",
  },
  {
    id: "coral",
    name: "Coral",
    gender: "Female",
    steerable: true,
    description: "Warm and lively. Instruction-steerable.",
  },
  {
    id: "sage",
    name: "Sage",
    gender: "Female",
    steerable: true,
    description: "Measured and thoughtful. Instruction-steerable.",
  },
  {
    id: "verse",
    name: "Verse",
    gender: "Male",
    steerable: true,
    description: "Dynamic and theatrical. Instruction-steerable.",
  },
];

export const ENGINES: readonly { id: TtsEngine; label: string; hint: string }[] = [
  { id: "kokoro", label: "Local · Kokoro", hint: "Free · fast · good" },
  { id: "openai", label: "Cloud · OpenAI", hint: "" },
];

export const CLOUD_MODELS: readonly { id: CloudModel; label: string; hint: string }[] = [
  { id: "gpt-4o-mini-tts", label: "4o Mini", hint: "Steerable · best quality" },
  { id: "tts-1-hd", label: "HD", hint: "Premium quality · slower" },
  { id: "tts-1", label: "Standard", hint: "Fastest · cheapest" },
];

/** The cloud narrators a model can speak with: steerable ones need the 4o model. */
export function cloudNarratorsFor(model: CloudModel): CloudNarrator[] {
  return CLOUD_NARRATORS.filter((n) => model === "gpt-4o-mini-tts" || !n.steerable);
}

export const STAGES: Record<string, { word: string; text: string }> = {
  download_model: { word: "Loading voice", text: "Downloading TTS engine (one-time)…" },
  download_voices: { word: "Loading voice", text: "Downloading voice pack (one-time)…" },
  resolving_voice: { word: "Loading voice", text: "Loading target voice…" },
  synthesizing: { word: "Synthesizing", text: "Generating narration…" },
  running_rvc: { word: "Converting", text: "Converting to target voice…" },
  encoding: { word: "Mastering", text: "Applying studio mastering…" },
};

export function stageTexts(stage: string): { word: string; text: string } {
  return Object.prototype.hasOwnProperty.call(STAGES, stage) ? STAGES[stage] : { word: "Working", text: "Working…" };
}

/** The job bar's width in percent: never below 2 so a fresh job shows a sliver. */
export const barPercent = (fraction: number) => Math.max(2, fraction * 100);
export const percentText = (fraction: number) => `${Math.round(fraction * 100)}%`;

/** Generate is offered for 1 to 5000 typed characters, a chosen target and no running job. */
export function canGenerate(text: string, targetChosen: boolean, jobRunning: boolean): boolean {
  return text.length >= 1 && text.length <= SCRIPT_LIMIT && targetChosen && !jobRunning;
}

export interface GenerateFacts {
  text: string;
  targets: readonly TargetChoice[];
  target: TargetChoice | null;
  /** The native side's word on the voice-conversion program (null: not told). */
  voiceConversion: boolean | null;
}

/** Why Generate is disabled, as one line for the user; null when it is offered (a running job aside). */
export function generateBlockedReason({ text, targets, target, voiceConversion }: GenerateFacts): string | null {
  if (voiceConversion === false)
    return "Clips need an AI voice, and this build cannot run one: it does not include the voice-conversion program.";
  if (!targets.some((t) => t.runnable))
    return targets.length === 0
      ? "No AI voice is installed yet — download one in the Library to make clips."
      : "None of your AI voices can run right now.";
  if (!target || !target.runnable) return "Pick a target voice to generate.";
  if (text.length === 0) return "Type a script to generate a clip.";
  if (text.length > SCRIPT_LIMIT) return "The script is over 5,000 characters — shorten it to generate.";
  return null;
}

export interface Composer {
  text: string;
  localNarrator: string;
  cloudNarrator: string;
  engine: TtsEngine;
  model: CloudModel;
  instruction: string;
  pitchSt: number;
  speakingRate: number;
}

export function initialComposer(): Composer {
  return {
    text: "",
    localNarrator: DEFAULT_LOCAL_NARRATOR,
    cloudNarrator: DEFAULT_CLOUD_NARRATOR,
    engine: "kokoro",
    model: DEFAULT_CLOUD_MODEL,
    instruction: "",
    pitchSt: 0,
    speakingRate: 1,
  };
}

export interface CloudAccess {
  token: string | null;
  baseUrl: string | null;
}

export type SynthRequest = Record<string, string | number | null>;

/**
 * The `input` of studio_synth_clip. The cloud engine needs a signed-in token and
 * the account service's address; without them the clip is made locally and
 * `fellBack` says so. No title and no index rate: the native side picks them.
 */
export function buildRequest(
  c: Composer,
  target: TargetChoice,
  cloud: CloudAccess,
): { input: SynthRequest; fellBack: boolean } {
  const useCloud = c.engine === "openai" && !!cloud.token && !!cloud.baseUrl;
  const input: SynthRequest = {
    text: c.text.trim(),
    ttsVoiceId: useCloud ? c.cloudNarrator : c.localNarrator,
    targetVoiceId: target.id,
    targetVoiceName: target.name,
    targetVoicePath: target.voicemodPath,
    targetIndexPath: target.indexPath,
    pitchSt: c.pitchSt,
    speakingRate: c.speakingRate,
    ttsEngine: useCloud ? "openai" : "kokoro",
  };
  if (useCloud) {
    input.ttsModel = c.model;
    const instruction = c.instruction.trim();
    if (c.model === "gpt-4o-mini-tts" && instruction !== "") input.ttsInstructions = instruction;
    input.workerUrl = cloud.baseUrl;
    input.authToken = cloud.token;
  }
  return { input, fellBack: c.engine === "openai" && !useCloud };
}

export const CLOUD_FALLBACK_NOTICE =
  "Cloud voices need a signed-in account — this clip was made with the local Kokoro engine instead.";

/** "<minutes>:<seconds>", and 0:00 for anything not finite or not above 0. */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** How long ago a clip was made, from its creation time in seconds. */
export function ageText(createdAt: number, nowSeconds: number, locale?: string): string {
  const t = Math.max(0, nowSeconds - createdAt);
  if (t < 45) return "just now";
  if (t < 90) return "1 min ago";
  if (t < 3600) return `${Math.round(t / 60)} min ago`;
  if (t < 7200) return "1 hr ago";
  if (t < 86400) return `${Math.round(t / 3600)} hr ago`;
  if (t < 7 * 86400) return `${Math.round(t / 86400)} d ago`;
  return new Date(createdAt * 1000).toLocaleDateString(locale);
}

/** The 64 bar heights of a clip's waveform picture, 0.25 to 1, the same for the same id. */
export function barHeights(clipId: string): number[] {
  let seed = fnv1a32(clipId);
  const heights: number[] = [];
  for (let i = 0; i < 64; i++) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    heights.push(0.25 + ((seed & 65535) / 65535) * 0.75 * (0.5 + 0.5 * Math.sin((i / 63) * Math.PI)));
  }
  return heights;
}

/** The save dialog's suggested name: the title with the characters file systems refuse replaced. */
export function saveName(title: string): string {
  if (title === "") return "clip.wav";
  return `${title.replace(/[<>:"/\\|?*]/g, "_")}.wav`;
}

const LOCAL_HUES: Record<string, [number, number]> = {
  bella: [330, 280],
  nicole: [180, 200],
  michael: [210, 240],
  puck: [30, 350],
  emma: [280, 320],
  george: [200, 160],
};

/** The two hues of a narrator's avatar disc. */
export function narratorHues(id: string, engine: TtsEngine): [number, number] {
  if (engine === "kokoro") return LOCAL_HUES[id] ?? [200, 240];
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  const hue = h % 360;
  return [hue, hue + 60];
}

export const signed = (n: number) => (n > 0 ? `+${n}` : `${n}`);

/** The Tune chip: "Tune" until pitch or rate leave 0 and 1. */
export function tuneLabel(pitchSt: number, rate: number): string {
  if (pitchSt === 0 && rate === 1) return "Tune";
  return `${signed(pitchSt)}st · ${rate.toFixed(2)}×`;
}

/** Local narrators show their language with "-" for "_". */
export const languageLabel = (language: string) => language.replace(/_/g, "-");
export const genderLabel = (gender: string) => (gender.toLowerCase() === "female" ? "Female" : "Male");

/** Puts a clip at the top of the list, replacing one with the same id. */
export function withClipOnTop(clips: readonly ClipMeta[], meta: ClipMeta): ClipMeta[] {
  return [meta, ...clips.filter((c) => c.id !== meta.id)];
}

export function isClipMeta(v: unknown): v is ClipMeta {
  if (typeof v !== "object" || v === null) return false;
  const o = v as Record<string, unknown>;
  return typeof o.id === "string" && typeof o.title === "string";
}
