import type { VoiceRecord } from "../voices/library";

// Premium voices as data: the catalog's records, the download entries of the
// panel, and what the page store keeps of them.

export const COMPLETED_LINGER_MS = 4000;

export interface PremiumCatalogVoice {
  id: string;
  name: string;
  description?: string;
  category?: string;
  files?: unknown;
  defaults?: { pitchSemitones?: unknown; indexRate?: unknown; outputVolumeDb?: unknown } | null;
  [field: string]: unknown;
}

export interface DownloadEntry {
  voiceId: string;
  voiceName: string;
  percent: number;
  status: "downloading" | "completed" | "error";
  errorMessage: string | null;
  startedAt: number;
}

const CATEGORIES = ["Broadcast", "Vocal", "Effect", "Character", "Cinematic", "Custom"];

/** A finite number, else the fallback. */
export const finiteOr = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The tuning a premium voice is registered with: its defaults, else 0, 0.75 and 0. */
export function premiumTuning(v: PremiumCatalogVoice): {
  pitchSemitones: number;
  indexRate: number;
  outputVolumeDb: number;
} {
  const d = v.defaults && typeof v.defaults === "object" ? v.defaults : {};
  return {
    pitchSemitones: finiteOr(d.pitchSemitones, 0),
    indexRate: finiteOr(d.indexRate, 0.75),
    outputVolumeDb: finiteOr(d.outputVolumeDb, 0),
  };
}

/** A premium catalog voice as a library record. */
export function premiumRecord(v: PremiumCatalogVoice): VoiceRecord {
  return {
    id: v.id,
    name: typeof v.name === "string" ? v.name : v.id,
    description: typeof v.description === "string" ? v.description : "",
    category: typeof v.category === "string" && CATEGORIES.includes(v.category) ? v.category : "Character",
    enabled: true,
    favorite: false,
    modelType: "RVC",
    modelPath: "",
    indexPath: "",
    license: "built-in fictional preset",
    createdAt: 0,
    ...premiumTuning(v),
    bundled: false,
  };
}

export function catalogVoices(answer: unknown): PremiumCatalogVoice[] {
  const voices = answer && typeof answer === "object" ? (answer as { voices?: unknown }).voices : null;
  if (!Array.isArray(voices)) return [];
  return voices.filter(
    (v): v is PremiumCatalogVoice => !!v && typeof v === "object" && typeof (v as { id?: unknown }).id === "string",
  );
}

export const hasFiles = (v: PremiumCatalogVoice) =>
  Array.isArray(v.files) ? v.files.length > 0 : !!v.files && typeof v.files === "object";

export const percentOf = (downloaded: number, total: number) =>
  total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : 0;

/** The panel's order: downloading, then failed, then completed; newest first in each. */
export function orderedEntries(entries: readonly DownloadEntry[]): DownloadEntry[] {
  const rank = { downloading: 0, error: 1, completed: 2 } as const;
  return [...entries].sort((a, b) => rank[a.status] - rank[b.status] || b.startedAt - a.startedAt);
}

export function panelHeading(entries: readonly DownloadEntry[]): string {
  const downloading = entries.filter((e) => e.status === "downloading").length;
  const failed = entries.filter((e) => e.status === "error").length;
  if (downloading > 0) return `${downloading} ${downloading === 1 ? "download" : "downloads"}`;
  if (failed > 0) return `${failed} failed`;
  return `${entries.length} complete`;
}

export function meanDownloadingPercent(entries: readonly DownloadEntry[]): number | null {
  const running = entries.filter((e) => e.status === "downloading");
  if (running.length === 0) return null;
  return Math.round(running.reduce((sum, e) => sum + e.percent, 0) / running.length);
}

/** What the page keeps of premium voices (the page store's premium slice). */
export interface PremiumState {
  /** The catalog voices by id, as received (the download command gets them back unchanged). */
  byId: Map<string, PremiumCatalogVoice>;
  entries: DownloadEntry[];
  /** The voice the user asked for last; a finished download selects its voice only when it still is. */
  lastAsked: string | null;
}

export const initialPremiumState = (): PremiumState => ({ byId: new Map(), entries: [], lastAsked: null });
