import { loadProcess, loadUpdater } from "../bridge/facilities";
import { getBridge } from "../bridge/shell";
import { rejectionText } from "../engine/failure";
import { Store } from "../util/store";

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

export const updateState = new Store<{ state: UpdateState }>({ state: { kind: "idle" } });

const set = (state: UpdateState) => updateState.set({ state });
const current = () => updateState.get().state;

let updateInHand = false;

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

/** Asks the shell's updater; only where updates are configured and not while an update downloads or installs. */
export async function checkForUpdates(): Promise<void> {
  if (!updatesConfigured()) return;
  const kind = current().kind;
  if (kind === "downloading" || kind === "installing" || kind === "checking") return;
  set({ kind: "checking" });
  try {
    const m = await loadUpdater();
    const info = await m.checkForUpdate();
    if (!info) {
      updateInHand = false;
      set({ kind: "upToDate", checkedAt: Date.now() });
      return;
    }
    updateInHand = true;
    set({ kind: "available", version: info.version, currentVersion: info.currentVersion, notes: info.body ?? "" });
  } catch (err) {
    updateInHand = false;
    const message = failureText(err, "Unknown error");
    console.warn("[updater] update check failed:", message);
    set({ kind: "error", message, canRetry: true });
  }
}

/** Downloads and installs the update of the last check, following its progress. */
export async function installUpdate(): Promise<void> {
  const s = current();
  if (s.kind !== "available" || !updateInHand) return;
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
    updateInHand = false;
    set({ kind: "ready", version });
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

export function dismissUpdate(): void {
  const kind = current().kind;
  if (kind === "downloading" || kind === "installing") return;
  set({ kind: "idle" });
}

/** "<n> B", "<n> KB" or "<n.n> MB". */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}
