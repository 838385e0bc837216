import { SETUP_FINISHED, raise } from "../app/windowEvents";
import { EVENT_DOWNLOAD_PROGRESS, listenEvent } from "../bridge/events";
import { rejectionText } from "../engine/failure";
import type { StoreLike } from "../util/store";

// The starter set-up: at every launch, the starter voices of the public catalog
// that are not on disk yet are downloaded one at a time and registered.

export const DOWNLOAD_TIMEOUT_MS = 5 * 60 * 1000;
export const REGISTER_TIMEOUT_MS = 10_000;
export const CLOSE_AFTER_DONE_MS = 900;
export const CLOSE_AFTER_FAILURES_MS = 250;

/** A catalog voice as the page reads it; the whole object goes back to the download command. */
export interface CatalogVoice {
  id: string;
  name: string;
  tier?: string;
  [field: string]: unknown;
}

export type RowState =
  | { kind: "pending" }
  | { kind: "connecting" }
  | { kind: "downloading"; downloaded: number; total: number }
  | { kind: "done" }
  | { kind: "failed"; error: string };

export interface SetupRow {
  voice: CatalogVoice;
  state: RowState;
}

export interface SetupState {
  /** loading: catalog not read yet (nothing shown); running: rows shown; error: catalog unreachable; closed: gone for good. */
  phase: "loading" | "running" | "error" | "closed";
  minimised: boolean;
  rows: SetupRow[];
  currentId: string | null;
  error: string | null;
}

export interface DownloadProgress {
  voiceId: string;
  currentFileKind?: string;
  bytesDownloaded: number;
  bytesTotal: number;
}

/** Pitch a freshly downloaded starter voice is registered with. */
export function starterPitch(id: string): number {
  if (id === "mika" || id === "goth-mommy") return 12;
  if (id === "galley") return 6;
  return 0;
}

export function rowPercent(state: RowState): number {
  if (state.kind === "done") return 100;
  if (state.kind === "downloading" && state.total > 0)
    return Math.min(100, Math.round((state.downloaded / state.total) * 100));
  return 0;
}

/** The pill's bar: the mean over all rows, unrounded per row, rounded once. */
export function overallPercent(rows: readonly SetupRow[]): number {
  if (rows.length === 0) return 0;
  let sum = 0;
  for (const { state } of rows) {
    if (state.kind === "done") sum += 100;
    else if (state.kind === "downloading" && state.total > 0)
      sum += Math.min(100, (state.downloaded / state.total) * 100);
  }
  return Math.round(sum / rows.length);
}

export function counts(rows: readonly SetupRow[]): { done: number; failed: number; total: number } {
  return {
    done: rows.filter((r) => r.state.kind === "done").length,
    failed: rows.filter((r) => r.state.kind === "failed").length,
    total: rows.length,
  };
}

export function footerText(rows: readonly SetupRow[]): string {
  const { done, failed, total } = counts(rows);
  if (total > 0 && done === total) return "All voices ready";
  if (failed > 0) return `${done} of ${total} done, ${failed} failed`;
  return `${done} of ${total} done`;
}

export function pillText(state: SetupState): string {
  const { done, total } = counts(state.rows);
  if (total > 0 && done === total) return "Voices ready";
  const current = state.rows.find((r) => r.voice.id === state.currentId);
  if (current) return `Downloading ${current.voice.name}…`;
  return "Setting up voices…";
}

export function chipText(state: RowState): string {
  switch (state.kind) {
    case "pending":
      return "Waiting…";
    case "connecting":
      return "Starting…";
    case "downloading":
      return `${rowPercent(state)}%`;
    case "done":
      return "Done";
    case "failed":
      return "Failed";
  }
}

/** The catalog's starter voices that are not on disk, in catalog order. */
export function missingStarters(catalog: unknown, installed: unknown): CatalogVoice[] {
  const voices =
    catalog && typeof catalog === "object" && Array.isArray((catalog as { voices?: unknown }).voices)
      ? (catalog as { voices: unknown[] }).voices
      : [];
  const onDisk = new Set(
    Array.isArray(installed) ? installed.filter((id): id is string => typeof id === "string") : [],
  );
  return voices
    .filter(
      (v): v is CatalogVoice =>
        !!v &&
        typeof v === "object" &&
        typeof (v as CatalogVoice).id === "string" &&
        (v as CatalogVoice).tier === "starter" &&
        !onDisk.has((v as CatalogVoice).id),
    )
    .map((v) => ({ ...v, name: typeof v.name === "string" ? v.name : v.id }));
}

/** Rejects with `message` when `work` has not settled within `ms`; the work itself goes on. */
export function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (err) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

export interface SetupDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  registerLocalVoicemod(id: string, pitch: number, indexRate: number, outputVolumeDb: number): Promise<void>;
  refreshRunnable(): Promise<unknown>;
}

export const initialSetupState = (): SetupState => ({
  phase: "loading",
  minimised: false,
  rows: [],
  currentId: null,
  error: null,
});

/** The set-up of one page load and what the dialog and its pill do with it. */
export interface SetupRunner {
  /** The page store's set-up slice. */
  readonly store: StoreLike<SetupState>;
  /**
   * Runs the set-up once: reads the catalog and what is on disk, then
   * downloads the missing starter voices. Answers the function that stops listening.
   */
  start(): () => void;
  /** Hides the dialog for good, lets the welcome tour open and refreshes the runnable set. */
  close(): void;
  /** "Download in background": the downloads go on under a small pill. */
  minimise(): void;
  expand(): void;
}

export function createSetupRunner(setup: StoreLike<SetupState>, deps: SetupDeps): SetupRunner {
  let finishedRaised = false;
  let closeTimer: ReturnType<typeof setTimeout> | null = null;

  function finished(): void {
    if (finishedRaised) return;
    finishedRaised = true;
    raise(SETUP_FINISHED);
  }

  function close(): void {
    if (closeTimer !== null) clearTimeout(closeTimer);
    closeTimer = null;
    if (setup.get().phase === "closed") return;
    setup.set({ phase: "closed" });
    finished();
    void deps.refreshRunnable().catch(() => {});
  }

  function setRow(id: string, state: RowState): void {
    setup.set((s) => ({ rows: s.rows.map((r) => (r.voice.id === id ? { ...r, state } : r)) }));
  }

  function onProgress(p: DownloadProgress): void {
    if (!p || typeof p.voiceId !== "string") return;
    const s = setup.get();
    if (s.phase === "closed") return;
    const row = s.rows.find((r) => r.voice.id === p.voiceId);
    // a late report for a row that has ended does not bring it back
    if (!row || row.state.kind === "done" || row.state.kind === "failed") return;
    const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
    setRow(p.voiceId, { kind: "downloading", downloaded: n(p.bytesDownloaded), total: n(p.bytesTotal) });
  }

  function register(id: string): void {
    withTimeout(
      deps.registerLocalVoicemod(id, starterPitch(id), 0.75, 0),
      REGISTER_TIMEOUT_MS,
      "registerLocalVoicemod timed out",
    ).then(
      () => void deps.refreshRunnable().catch(() => {}),
      (err) =>
        console.warn(
          `[velmorra] starter voice ${id} not registered (the next launch registers it):`,
          rejectionText(err),
        ),
    );
  }

  async function downloadAll(): Promise<void> {
    for (const row of setup.get().rows) {
      if (setup.get().phase === "closed") return;
      const voice = row.voice;
      setRow(voice.id, { kind: "connecting" });
      setup.set({ currentId: voice.id });
      try {
        await withTimeout(
          deps.invoke("download_starter_voice", { voice }),
          DOWNLOAD_TIMEOUT_MS,
          `download of ${voice.name} timed out after 300s`,
        );
        setRow(voice.id, { kind: "done" });
        register(voice.id);
      } catch (err) {
        const text = err === undefined || err === null ? "" : rejectionText(err);
        setRow(voice.id, { kind: "failed", error: text !== "" ? text : "Download failed." });
        console.warn(`[velmorra] starter voice ${voice.id} failed:`, text);
      }
    }
    setup.set({ currentId: null });
    const { done } = counts(setup.get().rows);
    closeTimer = setTimeout(close, done > 0 ? CLOSE_AFTER_DONE_MS : CLOSE_AFTER_FAILURES_MS);
  }

  function start(): () => void {
    let stopProgress: (() => void) | null = null;
    let stopped = false;
    void listenEvent<DownloadProgress>(EVENT_DOWNLOAD_PROGRESS, onProgress)
      .then((stop) => (stopped ? stop() : (stopProgress = stop)))
      .catch((err) => console.warn("[velmorra] cannot listen for download progress:", err));

    void Promise.all([deps.invoke("fetch_voice_catalog"), deps.invoke("list_installed_starter_voices")]).then(
      ([catalog, installed]) => {
        const missing = missingStarters(catalog, installed);
        if (missing.length === 0) {
          close();
          return;
        }
        setup.set({ phase: "running", rows: missing.map((voice) => ({ voice, state: { kind: "pending" } })) });
        void downloadAll();
      },
      (err) => {
        const text = err === undefined || err === null ? "" : rejectionText(err);
        setup.set({ phase: "error", error: text !== "" ? text : "Could not reach the voice catalog." });
      },
    );
    return () => {
      stopped = true;
      stopProgress?.();
    };
  }

  return {
    store: setup,
    start,
    close,
    minimise() {
      setup.set({ minimised: true });
      finished();
    },
    expand() {
      setup.set({ minimised: false });
    },
  };
}
