import { loadProcess, loadUpdater } from "../bridge/facilities";
import { getBridge } from "../bridge/shell";
import { rejectionText } from "../engine/failure";
import type { StoreLike } from "../util/store";

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "upToDate"; checkedAt: number }
  | { kind: "available"; version: string; currentVersion: string; notes: string }
  | { kind: "downloading"; version: string; received: number; total: number | null }
  | { kind: "installing"; version: string }
  | { kind: "ready"; version: string }
  | { kind: "error"; message: string; canRetry: boolean };

export const AUTO_CHECK_DELAY_MS = 6000;

/** The update state shared by the banner and Settings (the page store's update slice). */
export interface UpdateSlice {
  state: UpdateState;
  /** The last check found an update that "Update now" may install. */
  inHand: boolean;
}

export const initialUpdateSlice = (): UpdateSlice => ({ state: { kind: "idle" }, inHand: false });

function failureText(err: unknown, fallback: string): string {
  const text = rejectionText(err);
  return text === "" ? fallback : text;
}

export const UPDATES_NOT_CONFIGURED = "Updates are not configured in this build.";

/** Whether this build can look for updates: inside the shell, with an update endpoint and a public key. */
export function updatesConfigured(): boolean {
  const bridge = getBridge();
  return bridge !== null && bridge.updater.configured !== false;
}

/** Sets the state, and whether an update is in hand (unchanged when not given). */
const setter =
  (update: StoreLike<UpdateSlice>) =>
  (state: UpdateState, inHand = update.get().inHand) =>
    update.set({ state, inHand });

/** Asks the shell's updater; only where updates are configured and not while an update downloads or installs. */
export async function checkForUpdates(update: StoreLike<UpdateSlice>): Promise<void> {
  if (!updatesConfigured()) return;
  const set = setter(update);
  const kind = update.get().state.kind;
  if (kind === "downloading" || kind === "installing" || kind === "checking") return;
  set({ kind: "checking" });
  try {
    const m = await loadUpdater();
    const info = await m.checkForUpdate();
    if (!info) {
      set({ kind: "upToDate", checkedAt: Date.now() }, false);
      return;
    }
    set(
      { kind: "available", version: info.version, currentVersion: info.currentVersion, notes: info.body ?? "" },
      true,
    );
  } catch (err) {
    const message = failureText(err, "Unknown error");
    console.warn("[updater] update check failed:", message);
    set({ kind: "error", message, canRetry: true }, false);
  }
}

/** Downloads and installs the update of the last check, following its progress. */
export async function installUpdate(update: StoreLike<UpdateSlice>): Promise<void> {
  const set = setter(update);
  const s = update.get().state;
  if (s.kind !== "available" || !update.get().inHand) return;
  const version = s.version;
  let received = 0;
  let total: number | null = null;
  set({ kind: "downloading", version, received, total });
  try {
    const m = await loadUpdater();
    await m.downloadAndInstall((event) => {
      if (event.event === "Started") {
        total = typeof event.contentLength === "number" && event.contentLength > 0 ? event.contentLength : null;
        set({ kind: "downloading", version, received, total });
      } else if (event.event === "Progress") {
        received += Number.isFinite(event.chunkLength) ? event.chunkLength : 0;
        set({ kind: "downloading", version, received, total });
      } else if (event.event === "Finished") {
        set({ kind: "installing", version });
      }
    });
    set({ kind: "ready", version }, false);
  } catch (err) {
    const message = failureText(err, "Update install failed");
    console.warn("[updater] update install failed:", message);
    set({ kind: "error", message, canRetry: true });
  }
}

export async function restartApp(): Promise<void> {
  try {
    const m = await loadProcess();
    await m.relaunch();
  } catch (err) {
    console.warn("[updater] relaunch failed:", rejectionText(err));
  }
}

export function dismissUpdate(update: StoreLike<UpdateSlice>): void {
  const kind = update.get().state.kind;
  if (kind === "downloading" || kind === "installing") return;
  update.set({ state: { kind: "idle" } });
}

/** "<n> B", "<n> KB" or "<n.n> MB". */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}
