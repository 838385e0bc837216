import type { VoiceRecord } from "./library";

/** The voices every view shows: the library, then the premium catalog's voices, favourites from the set. */
export function knownVoices(
  library: readonly VoiceRecord[],
  premium: readonly VoiceRecord[],
  favoriteIds: readonly string[],
): VoiceRecord[] {
  const favorites = new Set(favoriteIds);
  return [...library, ...premium].map((v) => ({ ...v, favorite: favorites.has(v.id) }));
}

/** Every voice counts as runnable until the engine first answers. */
export const isRunnable = (runnableIds: readonly string[] | null, id: string) =>
  runnableIds === null || runnableIds.includes(id);

/** A premium catalog voice the engine cannot run yet: a tap downloads it. */
export function isDownloadCandidate(
  v: VoiceRecord,
  premium: readonly VoiceRecord[],
  runnableIds: readonly string[] | null,
): boolean {
  return premium.some((p) => p.id === v.id) && !isRunnable(runnableIds, v.id);
}

/** The selected voice's record: the library first, then the premium catalog. */
export function findVoice(
  library: readonly VoiceRecord[],
  premium: readonly VoiceRecord[],
  id: string | null,
): VoiceRecord | null {
  if (id === null) return null;
  return library.find((v) => v.id === id) ?? premium.find((v) => v.id === id) ?? null;
}

export type HealReason = "mod-not-found" | "mod-disabled" | "not-runnable";

/**
 * Why a selection must be dropped, or null when it stays. Only asked once the
 * runnable set is known and start-up registration is done.
 */
export function healReason(
  selectedId: string | null,
  known: readonly VoiceRecord[],
  runnableIds: readonly string[],
): HealReason | null {
  if (selectedId === null) return null;
  const voice = known.find((v) => v.id === selectedId);
  if (!voice) return "mod-not-found";
  if (!voice.enabled) return "mod-disabled";
  if (!runnableIds.includes(selectedId)) return "not-runnable";
  return null;
}
