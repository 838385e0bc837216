import type { PageContext } from "../app/context";
import { invokeCommand } from "../bridge/commands";
import { EVENT_DOWNLOAD_PROGRESS, listenEvent } from "../bridge/events";
import { rejectionText } from "../engine/failure";
import { Store } from "../util/store";
import { isRunnable } from "../voices/known";
import type { VoiceRecord } from "../voices/library";
import { startupRegistration } from "../voices/registration";
import { selectVoice } from "../voices/selection";
import { accessToken, accountApiBase, onAccessTokenChange } from "./access";

// Premium voices: the account service's catalog joins the known voices, voices
// already on disk are registered, and a signed-in user's pick downloads the rest.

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

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The tuning a premium voice is registered with: its defaults, else 0, 0.75 and 0. */
export function premiumTuning(v: PremiumCatalogVoice): { pitchSemitones: number; indexRate: number; outputVolumeDb: number } {
  const d = v.defaults && typeof v.defaults === "object" ? v.defaults : {};
  return { pitchSemitones: num(d.pitchSemitones, 0), indexRate: num(d.indexRate, 0.75), outputVolumeDb: num(d.outputVolumeDb, 0) };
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
  return voices.filter((v): v is PremiumCatalogVoice => !!v && typeof v === "object" && typeof (v as { id?: unknown }).id === "string");
}

export const hasFiles = (v: PremiumCatalogVoice) => Array.isArray(v.files) ? v.files.length > 0 : !!v.files && typeof v.files === "object";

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

/** The premium catalog voices by id, as received (the download command gets them back unchanged). */
export const premiumCatalog = new Store<{ byId: Map<string, PremiumCatalogVoice> }>({ byId: new Map() });
export const downloads = new Store<{ entries: DownloadEntry[] }>({ entries: [] });

/** The voice the user asked for last; a finished download selects its voice only when it still is. */
let lastAsked: string | null = null;
export function noteSelectionRequest(id: string | null): void {
  lastAsked = id;
}

function setEntry(voiceId: string, patch: Partial<DownloadEntry> & Pick<DownloadEntry, "voiceName">): void {
  downloads.set((s) => {
    const old = s.entries.find((e) => e.voiceId === voiceId);
    const next: DownloadEntry = { voiceId, percent: 0, status: "downloading", errorMessage: null, startedAt: Date.now(), ...old, ...patch };
    return { entries: old ? s.entries.map((e) => (e.voiceId === voiceId ? next : e)) : [...s.entries, next] };
  });
}

export function dismissEntry(voiceId: string): void {
  downloads.set((s) => ({ entries: s.entries.filter((e) => e.voiceId !== voiceId || e.status === "downloading") }));
}

/**
 * Starts the download of a premium voice picked by a signed-in user, when the
 * engine cannot run it yet. Answers false when the pick is an ordinary selection.
 */
export function startPremiumDownloadFor(ctx: PageContext, id: string): boolean {
  const voice = premiumCatalog.get().byId.get(id);
  const token = accessToken();
  if (!voice || !hasFiles(voice) || token === null || isRunnable(ctx.ui.get().runnableIds, id)) return false;
  void downloadPremium(ctx, voice, token);
  return true;
}

async function downloadPremium(ctx: PageContext, voice: PremiumCatalogVoice, token: string): Promise<void> {
  const existing = downloads.get().entries.find((e) => e.voiceId === voice.id);
  if (existing?.status === "downloading") return;
  const voiceName = typeof voice.name === "string" ? voice.name : voice.id;
  setEntry(voice.id, { voiceName, percent: 0, status: "downloading", errorMessage: null, startedAt: Date.now() });
  try {
    await invokeCommand("download_premium_voice", { bearerToken: token, voice });
    const t = premiumTuning(voice);
    await invokeCommand("register_local_voicemod_cmd", { voiceModId: voice.id, ...t });
    await ctx.refreshRunnable();
  } catch (err) {
    const message = rejectionText(err);
    console.warn(`[velmorra] premium voice ${voice.id} failed:`, message);
    setEntry(voice.id, { voiceName, status: "error", errorMessage: message });
    return;
  }
  setEntry(voice.id, { voiceName, status: "completed", percent: 100, errorMessage: null, startedAt: Date.now() });
  if (lastAsked === voice.id) await selectVoice(ctx.engine, voice.id);
}

function onProgress(p: { voiceId?: unknown; bytesDownloaded?: unknown; bytesTotal?: unknown }): void {
  if (!p || typeof p.voiceId !== "string") return;
  const entry = downloads.get().entries.find((e) => e.voiceId === p.voiceId);
  if (!entry || entry.status !== "downloading") return;
  setEntry(entry.voiceId, { voiceName: entry.voiceName, percent: percentOf(num(p.bytesDownloaded, 0), num(p.bytesTotal, 0)) });
}

/**
 * Premium work for the page's lifetime: the catalog at load and on every token
 * change, registration of premium voices already on disk, download progress and
 * the removal of completed entries. Answers the stop function.
 */
export function startPremium(ctx: PageContext): () => void {
  let catalogRequest = 0;
  async function fetchCatalog(token: string | null) {
    const request = ++catalogRequest;
    let voices: PremiumCatalogVoice[] = [];
    try {
      voices = catalogVoices(await invokeCommand("fetch_premium_catalog", { apiBase: accountApiBase(), bearerToken: token ?? "" }));
    } catch (err) {
      console.warn("[velmorra] premium catalog unavailable:", rejectionText(err));
    }
    if (request !== catalogRequest) return;
    // no catalog before and none now: nothing for the views to redraw
    if (voices.length === 0 && premiumCatalog.get().byId.size === 0 && ctx.ui.get().premiumVoices.length === 0) return;
    premiumCatalog.set({ byId: new Map(voices.map((v) => [v.id, v])) });
    ctx.ui.set({ premiumVoices: voices.map(premiumRecord) });
  }

  // registration of premium voices found on disk; a newer run ends an older one between registrations
  const registered = new Set<string>();
  let run = 0;
  async function registerOnDisk() {
    const mine = ++run;
    let installed: unknown;
    try {
      installed = await invokeCommand("list_installed_starter_voices");
    } catch (err) {
      console.warn("[velmorra] installed voices unavailable:", rejectionText(err));
      return;
    }
    const byId = premiumCatalog.get().byId;
    let sent = 0;
    for (const id of Array.isArray(installed) ? installed : []) {
      if (mine !== run) return;
      if (typeof id !== "string" || registered.has(id)) continue;
      const voice = byId.get(id);
      if (!voice) {
        console.info(`[velmorra] voice folder ${id} is not a premium voice; skipped`);
        continue;
      }
      sent++;
      try {
        await invokeCommand("register_local_voicemod_cmd", { voiceModId: id, ...premiumTuning(voice) });
        registered.add(id);
      } catch (err) {
        console.warn(`[velmorra] premium voice ${id} not registered:`, rejectionText(err));
      }
    }
    // nothing sent, nothing for the engine to have learnt
    if (mine === run && sent > 0) await ctx.refreshRunnable();
  }

  let idsKey = "";
  const stopCatalog = premiumCatalog.subscribe((s) => {
    const key = [...s.byId.keys()].sort().join("\n");
    if (key === idsKey) return;
    idsKey = key;
    if (key !== "" && startupRegistration.get().done) void registerOnDisk();
  });
  let registrationSeen = startupRegistration.get().done;
  const stopRegistration = startupRegistration.subscribe((s) => {
    if (!s.done || registrationSeen) return;
    registrationSeen = true;
    void registerOnDisk();
  });
  if (registrationSeen) void registerOnDisk();

  let lingerTimer: ReturnType<typeof setTimeout> | null = null;
  const stopLinger = downloads.subscribe((s) => {
    if (lingerTimer !== null) clearTimeout(lingerTimer);
    lingerTimer = null;
    if (s.entries.some((e) => e.status === "downloading") || !s.entries.some((e) => e.status === "completed")) return;
    lingerTimer = setTimeout(() => {
      lingerTimer = null;
      downloads.set((d) => ({ entries: d.entries.filter((e) => e.status !== "completed") }));
    }, COMPLETED_LINGER_MS);
  });

  let stopProgress: (() => void) | null = null;
  let stopped = false;
  void listenEvent(EVENT_DOWNLOAD_PROGRESS, onProgress)
    .then((stop) => (stopped ? stop() : (stopProgress = stop)))
    .catch((err) => console.warn("[velmorra] cannot listen for download progress:", err));

  void fetchCatalog(accessToken());
  const stopToken = onAccessTokenChange((token) => void fetchCatalog(token));

  return () => {
    stopped = true;
    stopProgress?.();
    stopToken();
    stopCatalog();
    stopRegistration();
    stopLinger();
    if (lingerTimer !== null) clearTimeout(lingerTimer);
  };
}
