import type { PageEngine } from "../engine/pageEngine";
import { readRecentModIds, writeRecentModIds, writeSelectedModId } from "../storage/keys";
import { FAVORITES_CHANGED, raise } from "../app/windowEvents";
import { KEYS, isString, readJson, writeJson } from "../storage/storage";
import type { VoiceRecord } from "./library";

/** Moves an id to the front of the recent list, which keeps at most 5. */
export function withRecent(recent: readonly string[], id: string): string[] {
  return [id, ...recent.filter((r) => r !== id)].slice(0, 5);
}

/** The favourites set; seeded once from the library's favourite flags when the key is absent. */
export function readFavoriteIds(library: readonly VoiceRecord[]): string[] {
  return readJson(KEYS.favoriteVoiceIds, (v) => {
    if (v === undefined) return library.filter((r) => r.favorite).map((r) => r.id);
    return Array.isArray(v) ? v.filter(isString) : [];
  });
}

/**
 * Sets the selected voice through the engine (counted as busy, failure into
 * lastError). The stored selection changes only when the engine accepted it.
 */
export async function selectVoice(engine: PageEngine, id: string | null): Promise<boolean> {
  if (engine.store.get().selectedModId === id) return true;
  const result = await engine.run(() => engine.service.setVoiceMod(id));
  if (!result.ok) {
    console.warn("[quorvane] voice selection failed:", result.message);
    return false;
  }
  writeSelectedModId(id);
  engine.store.set({ selectedModId: id });
  if (id !== null) writeRecentModIds(withRecent(readRecentModIds(), id));
  return true;
}

/** Adds or removes a favourite and writes the set; the page re-reads it on the event. */
export function toggleFavoriteId(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((f) => f !== id) : [...ids, id];
}

export function writeFavoriteIds(ids: readonly string[]): void {
  writeJson(KEYS.favoriteVoiceIds, ids);
  raise(FAVORITES_CHANGED);
}
