import { invokeCommand } from "../bridge/commands";
import { EVENT_DOWNLOAD_PROGRESS, listenEvent } from "../bridge/events";
import { rejectionText } from "../engine/failure";
import type { PageContext } from "../state/page";
import { missingFromBuild } from "../voices/availability";
import { isRunnable } from "../voices/known";
import { selectVoice } from "../voices/selection";
import { accessToken, accountApiBase, onAccessTokenChange } from "./access";
import {
  catalogVoices,
  COMPLETED_LINGER_MS,
  finiteOr,
  hasFiles,
  percentOf,
  premiumRecord,
  premiumTuning,
  type DownloadEntry,
  type PremiumCatalogVoice,
} from "./model";

// Premium voices: the account service's catalog joins the known voices, voices
// already on disk are registered, and a signed-in user's pick downloads the rest.

export function noteSelectionRequest(ctx: PageContext, id: string | null): void {
  ctx.premium.set({ lastAsked: id });
}

function setEntry(
  ctx: PageContext,
  voiceId: string,
  patch: Partial<DownloadEntry> & Pick<DownloadEntry, "voiceName">,
): void {
  ctx.premium.set((s) => {
    const old = s.entries.find((e) => e.voiceId === voiceId);
    const next: DownloadEntry = {
      voiceId,
      percent: 0,
      status: "downloading",
      errorMessage: null,
      startedAt: Date.now(),
      ...old,
      ...patch,
    };
    return { entries: old ? s.entries.map((e) => (e.voiceId === voiceId ? next : e)) : [...s.entries, next] };
  });
}

export function dismissEntry(ctx: PageContext, voiceId: string): void {
  ctx.premium.set((s) => ({ entries: s.entries.filter((e) => e.voiceId !== voiceId || e.status === "downloading") }));
}

/**
 * Starts the download of a premium voice picked by a signed-in user, when the
 * engine cannot run it yet. Answers false when the pick is an ordinary selection,
 * and for a voice this build cannot run at all: its files would be of no use.
 */
export function startPremiumDownloadFor(ctx: PageContext, id: string): boolean {
  const voice = ctx.premium.get().byId.get(id);
  const token = accessToken(ctx.account);
  const ui = ctx.ui.get();
  if (!voice || !hasFiles(voice) || token === null || isRunnable(ui.runnableIds, id)) return false;
  const record = ui.premiumVoices.find((v) => v.id === id);
  if (record && missingFromBuild(record, ui.engineInfo.voiceConversion)) return false;
  void downloadPremium(ctx, voice, token);
  return true;
}

async function downloadPremium(ctx: PageContext, voice: PremiumCatalogVoice, token: string): Promise<void> {
  const existing = ctx.premium.get().entries.find((e) => e.voiceId === voice.id);
  if (existing?.status === "downloading") return;
  const voiceName = typeof voice.name === "string" ? voice.name : voice.id;
  setEntry(ctx, voice.id, { voiceName, percent: 0, status: "downloading", errorMessage: null, startedAt: Date.now() });
  try {
    await invokeCommand("download_premium_voice", { bearerToken: token, voice });
    const t = premiumTuning(voice);
    await invokeCommand("register_local_voicemod_cmd", { voiceModId: voice.id, ...t });
    await ctx.refreshRunnable();
  } catch (err) {
    const message = rejectionText(err);
    console.warn(`[velmorra] premium voice ${voice.id} failed:`, message);
    setEntry(ctx, voice.id, { voiceName, status: "error", errorMessage: message });
    return;
  }
  setEntry(ctx, voice.id, { voiceName, status: "completed", percent: 100, errorMessage: null, startedAt: Date.now() });
  if (ctx.premium.get().lastAsked === voice.id) await selectVoice(ctx.engine, voice.id);
}

function onProgress(ctx: PageContext, p: { voiceId?: unknown; bytesDownloaded?: unknown; bytesTotal?: unknown }): void {
  if (!p || typeof p.voiceId !== "string") return;
  const entry = ctx.premium.get().entries.find((e) => e.voiceId === p.voiceId);
  if (!entry || entry.status !== "downloading") return;
  setEntry(ctx, entry.voiceId, {
    voiceName: entry.voiceName,
    percent: percentOf(finiteOr(p.bytesDownloaded, 0), finiteOr(p.bytesTotal, 0)),
  });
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
      voices = catalogVoices(
        await invokeCommand("fetch_premium_catalog", { apiBase: accountApiBase(), bearerToken: token ?? "" }),
      );
    } catch (err) {
      console.warn("[velmorra] premium catalog unavailable:", rejectionText(err));
    }
    if (request !== catalogRequest) return;
    // no catalog before and none now: nothing for the views to redraw
    if (voices.length === 0 && ctx.premium.get().byId.size === 0 && ctx.ui.get().premiumVoices.length === 0) return;
    ctx.premium.set({ byId: new Map(voices.map((v) => [v.id, v])) });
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
    const byId = ctx.premium.get().byId;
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
  const stopCatalog = ctx.premium.subscribe((s) => {
    const key = [...s.byId.keys()].sort().join("\n");
    if (key === idsKey) return;
    idsKey = key;
    if (key !== "" && ctx.ui.get().startupRegistered) void registerOnDisk();
  });
  let registrationSeen = ctx.ui.get().startupRegistered;
  const stopRegistration = ctx.ui.subscribe((s) => {
    if (!s.startupRegistered || registrationSeen) return;
    registrationSeen = true;
    void registerOnDisk();
  });
  if (registrationSeen) void registerOnDisk();

  // completed entries go together, a while after the last change of the entries
  let lingerTimer: ReturnType<typeof setTimeout> | null = null;
  let lastEntries = ctx.premium.get().entries;
  const stopLinger = ctx.premium.subscribe((s) => {
    if (s.entries === lastEntries) return;
    lastEntries = s.entries;
    if (lingerTimer !== null) clearTimeout(lingerTimer);
    lingerTimer = null;
    if (s.entries.some((e) => e.status === "downloading") || !s.entries.some((e) => e.status === "completed")) return;
    lingerTimer = setTimeout(() => {
      lingerTimer = null;
      ctx.premium.set((d) => ({ entries: d.entries.filter((e) => e.status !== "completed") }));
    }, COMPLETED_LINGER_MS);
  });

  let stopProgress: (() => void) | null = null;
  let stopped = false;
  void listenEvent(EVENT_DOWNLOAD_PROGRESS, (p: Parameters<typeof onProgress>[1]) => onProgress(ctx, p))
    .then((stop) => (stopped ? stop() : (stopProgress = stop)))
    .catch((err) => console.warn("[velmorra] cannot listen for download progress:", err));

  void fetchCatalog(accessToken(ctx.account));
  const stopToken = onAccessTokenChange(ctx.account, (token) => void fetchCatalog(token));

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
