import { KEYS, readRaw, removeKey, writeRaw } from "./storage";

/** Older library keys, newest first. */
export const OLD_LIBRARY_KEYS = [
  "velmorra.voiceMods.v4",
  "velmorra.voiceMods.v3",
  "velmorra.voiceMods.v2",
  "velmorra.voiceMods.v1",
] as const;

function holdsArray(key: string): boolean {
  const raw = readRaw(key);
  if (raw === null) return false;
  try {
    return Array.isArray(JSON.parse(raw));
  } catch {
    return false;
  }
}

/**
 * When the library key holds no array, copies the newest old key that holds one
 * and removes the old keys. The old value is copied as stored, so nothing is lost
 * to a parse-and-rewrite.
 */
export function migrateLibraryKey(): void {
  if (holdsArray(KEYS.voiceMods)) return;
  const source = OLD_LIBRARY_KEYS.find(holdsArray);
  if (source) {
    const raw = readRaw(source);
    if (raw !== null) writeRaw(KEYS.voiceMods, raw);
    // Keep the old keys when the copy did not land (storage full): the next load tries again.
    if (!holdsArray(KEYS.voiceMods)) return;
  }
  for (const key of OLD_LIBRARY_KEYS) removeKey(key);
}
