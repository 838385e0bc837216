import type { PageContext } from "../state/page";
import { FAVORITES_CHANGED, hear } from "../app/windowEvents";
import { invokeCommand } from "../bridge/commands";
import { toEngineFailure } from "../engine/failure";
import { noteSelectionRequest, startPremiumDownloadFor } from "../premium/premium";
import { raiseReport } from "../reports/report";
import { accessToken } from "../premium/access";
import { unusableReason } from "./availability";
import { findVoice, healReason, knownVoices } from "./known";
import { isImportedId, withTuning, withoutRecord, writeLibrary, type TuningChange, type VoiceRecord } from "./library";
import { readFavoriteIds, selectVoice, toggleFavoriteId, writeFavoriteIds } from "./selection";

// What the library offers the rest of the page: select, favourite, remove, tune.

export function setLibrary(ctx: PageContext, records: VoiceRecord[]): void {
  writeLibrary(records);
  ctx.ui.set({ library: records });
}

export function toggleFavorite(ctx: PageContext, id: string): void {
  writeFavoriteIds(toggleFavoriteId(ctx.ui.get().favoriteIds, id));
}

/** Stores a tuning value in the voice's library record; a voice outside the library changes nothing. */
export function updateVoiceTuning(ctx: PageContext, id: string, change: TuningChange): void {
  const library = ctx.ui.get().library;
  if (!library.some((v) => v.id === id)) return;
  setLibrary(ctx, withTuning(library, id, change));
}

/** Why the voice cannot be used now (one sentence for the user), or null when it can. */
export function whyUnusable(ctx: PageContext, id: string): string | null {
  const ui = ctx.ui.get();
  return unusableReason(id, findVoice(ui.library, ui.premiumVoices, id), {
    runnableIds: ui.runnableIds,
    voiceConversion: ui.engineInfo.voiceConversion,
    signedIn: accessToken(ctx.account) !== null,
    premiumIds: new Set(ui.premiumVoices.map((v) => v.id)),
  });
}

/** Tells the user why a voice was not taken; the notice replaces an earlier one. */
export function showVoiceNotice(ctx: PageContext, text: string): void {
  console.info(`[quorvane] voice not selected: ${text}`);
  ctx.ui.set((s) => ({ voiceNotice: { serial: (s.voiceNotice?.serial ?? 0) + 1, text } }));
}

/**
 * Selects a voice only when it can be used; otherwise the selected (and the
 * running) voice stays and the page says why. Answers whether it is selected.
 */
export async function selectIfUsable(ctx: PageContext, id: string): Promise<boolean> {
  const why = whyUnusable(ctx, id);
  if (why !== null) {
    showVoiceNotice(ctx, why);
    return false;
  }
  return selectVoice(ctx.engine, id);
}

/**
 * Selection from a tile, the picker or a download's Retry. A premium voice the
 * engine cannot run yet is downloaded first when the user is signed in; a
 * voice that cannot be used is not selected.
 */
export async function chooseVoice(ctx: PageContext, id: string | null): Promise<boolean> {
  if (id !== null && startPremiumDownloadFor(ctx, id)) {
    noteSelectionRequest(ctx, id);
    return true;
  }
  if (id === null) {
    noteSelectionRequest(ctx, null);
    return selectVoice(ctx.engine, null);
  }
  if (whyUnusable(ctx, id) === null) noteSelectionRequest(ctx, id);
  return selectIfUsable(ctx, id);
}

export type RemoveResult = { ok: true } | { ok: false; message: string };

/**
 * Removes a voice's installed files: clears the selection first when it is the
 * selected voice, drops an imported record from the library (a built-in one
 * stays and shows as unsupported), then refreshes the runnable set.
 */
export async function removeVoice(ctx: PageContext, id: string): Promise<RemoveResult> {
  if (ctx.engine.store.get().selectedModId === id && !(await selectVoice(ctx.engine, null))) {
    const message = ctx.engine.store.get().lastError ?? "Could not clear the selection";
    console.warn("[quorvane] remove voice: clearing the selection failed:", message);
    return { ok: false, message };
  }
  try {
    await invokeCommand("remove_voicemod_cmd", { voiceModId: id });
  } catch (err) {
    const message = toEngineFailure(err).message;
    console.warn(`[quorvane] remove voice ${id} failed:`, message);
    raiseReport(ctx.reports, { source: "engine", title: "Could not remove voice", message });
    return { ok: false, message };
  }
  if (isImportedId(id)) setLibrary(ctx, withoutRecord(ctx.ui.get().library, id));
  await ctx.refreshRunnable();
  return { ok: true };
}

/**
 * Library wiring for the page's lifetime: re-reads favourites on their event
 * and drops a selection that is no longer known, enabled and runnable.
 */
export function connectLibrary(ctx: PageContext): () => void {
  const stopFavorites = hear(FAVORITES_CHANGED, () =>
    ctx.ui.set({ favoriteIds: readFavoriteIds(ctx.ui.get().library) }),
  );
  let healing = false;
  // what the last check looked at: other changes of the page state do not ask again
  let checked: unknown[] = [];
  const heal = () => {
    const ui = ctx.ui.get();
    const { selectedModId: selected, runtimeState } = ctx.engine.store.get();
    if (healing || ui.runnableIds === null || !ui.startupRegistered) return;
    // The running voice is not dropped under the user: the check waits until the engine stops.
    if (runtimeState.kind === "running") return;
    const inputs = [selected, ui.library, ui.premiumVoices, ui.favoriteIds, ui.runnableIds];
    if (inputs.length === checked.length && inputs.every((v, i) => v === checked[i])) return;
    checked = inputs;
    const reason = healReason(selected, knownVoices(ui.library, ui.premiumVoices, ui.favoriteIds), ui.runnableIds);
    if (reason === null) return;
    console.info(`[quorvane] clearing voice selection ${selected}: ${reason}`);
    healing = true;
    void selectVoice(ctx.engine, null).finally(() => {
      healing = false;
      heal(); // catch up with changes that arrived meanwhile
    });
  };
  const stopUi = ctx.ui.subscribe(heal);
  let lastSelected = ctx.engine.store.get().selectedModId;
  let lastRunning = ctx.engine.store.get().runtimeState.kind === "running";
  const stopEngine = ctx.engine.store.subscribe((s) => {
    const running = s.runtimeState.kind === "running";
    if (s.selectedModId === lastSelected && running === lastRunning) return;
    lastSelected = s.selectedModId;
    lastRunning = running;
    heal();
  });
  heal();
  return () => {
    stopFavorites();
    stopUi();
    stopEngine();
  };
}
