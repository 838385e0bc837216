import { KEYS, isPlainObject, isString, orDefault, readJson, readRaw, writeJson, writeRaw } from "./storage";

export type ViewId = "dashboard" | "clips" | "settings";
export const VIEW_IDS: readonly ViewId[] = ["dashboard", "clips", "settings"];
const isViewId = (v: unknown): v is ViewId => typeof v === "string" && (VIEW_IDS as readonly string[]).includes(v);

export const readView = (): ViewId => readJson(KEYS.view, orDefault(isViewId, "dashboard" as ViewId));
export const writeView = (view: ViewId): void => writeJson(KEYS.view, view);

export const readInputDeviceId = (): string => readJson(KEYS.input, orDefault(isString, ""));
export const writeInputDeviceId = (id: string): void => writeJson(KEYS.input, id);
export const readOutputDeviceId = (): string => readJson(KEYS.output, orDefault(isString, ""));
export const writeOutputDeviceId = (id: string): void => writeJson(KEYS.output, id);

const isNullableString = (v: unknown): v is string | null => v === null || typeof v === "string";
export const readSelectedModId = (): string | null => readJson(KEYS.selectedMod, orDefault(isNullableString, null));
export const writeSelectedModId = (id: string | null): void => writeJson(KEYS.selectedMod, id);

const stringArray = (v: unknown): string[] => (Array.isArray(v) ? v.filter(isString) : []);
export const readRecentModIds = (): string[] => readJson(KEYS.recentMods, (v) => stringArray(v).slice(0, 5));
export const writeRecentModIds = (ids: string[]): void => writeJson(KEYS.recentMods, ids.slice(0, 5));

export interface HotkeyBindings {
  bindings: Record<string, string>;
}
export const readHotkeysRaw = (): HotkeyBindings =>
  readJson(KEYS.hotkeys, (v) =>
    isPlainObject(v) && isPlainObject(v.bindings)
      ? { bindings: { ...(v.bindings as Record<string, string>) } }
      : { bindings: {} },
  );

/**
 * The e-mail of the stored sign-in record, or null when signed out. A record counts only
 * with its tokens, its claims and a numeric expiry; the account client owns the rest.
 */
export function readSignedInEmail(): string | null {
  const raw = readRaw(KEYS.auth);
  if (raw === null) return null;
  try {
    const r = JSON.parse(raw) as unknown;
    if (!isPlainObject(r) || !isString(r.accessToken) || !isString(r.refreshToken)) return null;
    if (typeof r.expiresAt !== "number" || !isPlainObject(r.claims)) return null;
    return isString(r.claims.email) ? r.claims.email : "";
  } catch {
    return null;
  }
}

export const hasSignedInBefore = (): boolean => readRaw(KEYS.hasSignedInBefore) === "1";
export const markSignedInBefore = (): void => writeRaw(KEYS.hasSignedInBefore, "1");

/** A storage read failure counts as complete, so the tour never traps a user whose storage is refused. */
export function readWizardComplete(): boolean {
  try {
    return globalThis.localStorage.getItem(KEYS.wizardComplete) === "true";
  } catch {
    return true;
  }
}
export const writeWizardComplete = (): void => writeRaw(KEYS.wizardComplete, "true");
