import type { PageEngine } from "../engine/pageEngine";
import { readRecentModIds, writeRecentModIds, writeSelectedModId } from "../storage/keys";
import { FAVORITES_CHANGED, raise } from "../app/windowEvents";
import { KEYS, isString, readRaw, writeJson } from "../storage/storage";
import type { VoiceRecord } from "./library";

/** Moves an id to the front of the recent list, which keeps at most 5. */
export function withRecent(recent: readonly string[], id: string): string[] {
  return [id, ...recent.filter((r) => r !== id)].slice(0, 5);
}

/**
 * The favourites set; seeded once from the library's favourite flags when the
 * key is absent. A stored value that is not an array of ids (unparsable
 * included) reads as empty and is not reseeded.
 */
export function readFavoriteIds(library: readonly VoiceRecord[]): string[] {
  const raw = readRaw(KEYS.favoriteVoiceIds);
  if (raw === null) {
    const seeded = library.filter((r) => r.favorite).map((r) => r.id);
    writeJson(KEYS.favoriteVoiceIds, seeded);
    return seeded;
  }
  try {
    const value = JSON.parse(raw) as unknown;
    return Array.isArray(value) ? value.filter(isString) : [];
  } catch {
    return [];
  }
}

/**
 * Sets the selected voice through the engine (counted as busy, failure into
 * lastError). The stored selection changes only when the engine accepted it.
 * Clearing the selection of a running engine stops it first: a running engine
 * without a voice would put the unprocessed microphone on the cable.
 */
export async function selectVoice(engine: PageEngine, id: string | null): Promise<boolean> {
  if (engine.store.get().selectedModId === id) return true;
  if (id === null && engine.store.get().runtimeState.kind === "running" && !(await engine.stop())) {
    console.warn("[quorvane] clearing the voice: the engine did not stop:", engine.store.get().lastError);
    return false;
  }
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
