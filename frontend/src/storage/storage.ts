// Local storage access: every read falls back to a default, every write failure is ignored.

export const KEYS = {
  view: "Velmorra.view.v1",
  input: "velmorra.input.v1",
  output: "velmorra.output.v1",
  engineTuning: "velmorra.engineTuning.v1",
  hotkeys: "velmorra.hotkeys.v1",
  selectedMod: "velmorra.selectedMod.v1",
  recentMods: "velmorra.recentMods.v1",
  voiceMods: "velmorra.voiceMods",
  favoriteVoiceIds: "velmorra.favoriteVoiceIds.v1",
  auth: "velmorra.auth.v1",
  hasSignedInBefore: "velmorra.auth.hasSignedInBefore.v1",
  wizardComplete: "velmorra.wizardComplete.v1",
} as const;

function store(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // storage can be refused outright (privacy settings)
  }
}

export function readRaw(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeRaw(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // quota or refusal: the page keeps working with what it holds in memory
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // ignored like every other write
  }
}

export function writeJson(key: string, value: unknown): void {
  writeRaw(key, JSON.stringify(value));
}

const UNPARSABLE = Symbol("unparsable");

/** The parsed JSON under a key; undefined when absent, UNPARSABLE when not JSON. */
function parseKey(key: string): unknown {
  const raw = readRaw(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return UNPARSABLE;
  }
}

/**
 * Reads a JSON value and turns it into a valid one with `check`, which gets
 * undefined for an absent or unparsable value and answers the default then.
 * The default is written when the key is absent (first use).
 */
export function readJson<T>(key: string, check: (value: unknown) => T): T {
  const parsed = parseKey(key);
  const value = check(parsed === UNPARSABLE ? undefined : parsed);
  if (parsed === undefined) writeJson(key, value);
  return value;
}

/** A check that keeps a value of the given kind and otherwise answers the default. */
export function orDefault<T>(isValid: (value: unknown) => value is T, fallback: T): (value: unknown) => T {
  return (value) => (isValid(value) ? value : fallback);
}

export const isString = (v: unknown): v is string => typeof v === "string";
export const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";
export const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
