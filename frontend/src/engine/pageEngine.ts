import { readSelectedModId } from "../storage/keys";
import { readTuning } from "../storage/tuning";
import { Store, type StoreLike } from "../util/store";
import { failedStateError, toEngineFailure } from "./failure";
import type { EngineService } from "./service";
import type { EngineRuntimeState, RoutingStatus } from "./types";

export const RUNTIME_POLL_MS = 750;

/** The page's view of the engine, shared by every view. */
export interface PageEngineState {
  runtimeState: EngineRuntimeState;
  /** Engine operations in flight; the page is busy while above 0. */
  busy: number;
  lastError: string | null;
  /**
   * Set when lastError is a plain sentence saying why this build cannot do
   * it: the technical text behind it. Trying again cannot help such an error.
   */
  lastErrorDetail: string | null;
  selectedModId: string | null;
  routingStatus: RoutingStatus | null;
  /** The page's own muted flag; false at every load, the native flag is not read. */
  muted: boolean;
  /** Push-to-talk mode as the page last set it (stored tuning, Settings). */
  pttEnabled: boolean;
  /** Whether the push-to-talk key is held now, from its global shortcut. */
  pttHeld: boolean;
  /** Meter positions 0..1 and the latency figure; written by the Console's polls. */
  inputMeter: number;
  outputMeter: number;
  latencyMs: number;
}

export type EngineDisplayState = "idle" | "starting" | "stopping" | "running" | "error";

/** The state shown to the user; first match wins. */
export function displayState(s: Pick<PageEngineState, "runtimeState" | "busy">): EngineDisplayState {
  const running = s.runtimeState.kind === "running";
  if (s.runtimeState.kind === "failed") return "error";
  if (s.busy > 0 && running) return "stopping";
  if (s.busy > 0) return "starting";
  if (running) return "running";
  return "idle";
}

export type OpResult<T> = { ok: true; value: T } | { ok: false; message: string };

/**
 * The plain sentence for a failure that trying again cannot help (the
 * selected voice needs a program the build lacks, a chosen device is not
 * there), given the failure's text; null for an ordinary failure.
 */
export type FailureExplainer = (message: string) => string | null;

export interface PageEngineOptions {
  /** Asked when starting the selected voice fails (Start, or a restart after a voice change). */
  explainStartFailure?: FailureExplainer;
  /**
   * Settles once the engine knows the voice the page shows as selected (the
   * start-up re-selection): a start sent before it would run no voice at all.
   */
  selectionSettled?: () => Promise<void>;
  /** The page store's engine slice; a store of its own when not given. */
  store?: StoreLike<PageEngineState>;
}

/** The engine as the page sees it at load: stopped and not busy, until start-up reads the engine's own state. */
export function initialEngineState(): PageEngineState {
  return {
    runtimeState: { kind: "stopped" },
    busy: 0,
    lastError: null,
    lastErrorDetail: null,
    selectedModId: readSelectedModId(),
    routingStatus: null,
    muted: false,
    pttEnabled: readTuning().pttEnabled,
    pttHeld: false,
    inputMeter: 0,
    outputMeter: 0,
    latencyMs: 0,
  };
}

export interface PageEngine {
  readonly store: StoreLike<PageEngineState>;
  readonly service: EngineService;
  /** Runs one engine operation: counts it as busy, clears and sets lastError. */
  run<T>(operation: () => Promise<T>, explain?: FailureExplainer): Promise<OpResult<T>>;
  /** Both answer whether the engine now is in the wanted state. */
  start(): Promise<boolean>;
  stop(): Promise<boolean>;
  toggle(): Promise<boolean>;
  setRuntimeState(state: EngineRuntimeState): void;
  setMuted(muted: boolean): void;
  clearError(): void;
  /** Handles "qm-engine-swap-complete". */
  onSwapComplete(payload: unknown): Promise<void>;
  /** Stop then start a running engine (acceleration mode changed). */
  restartIfRunning(): Promise<void>;
  dispose(): void;
}

export function createPageEngine(service: EngineService, options: PageEngineOptions = {}): PageEngine {
  const store = options.store ?? new Store(initialEngineState());
  let pollTimer: ReturnType<typeof setInterval> | null = null;

  function stopPolling() {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  }

  async function pollOnce() {
    let next: EngineRuntimeState;
    try {
      next = await service.getRuntimeState();
    } catch {
      return; // a failed read is ignored; the next tick tries again
    }
    if (pollTimer === null) return; // answered after the poll ended
    setRuntimeState(next);
  }

  function setRuntimeState(state: EngineRuntimeState) {
    const patch: Partial<PageEngineState> = { runtimeState: state };
    if (state.kind === "failed") Object.assign(patch, failedStateError(state));
    store.set(patch);
    if (state.kind === "running") {
      if (pollTimer === null) pollTimer = setInterval(() => void pollOnce(), RUNTIME_POLL_MS);
    } else {
      stopPolling();
    }
  }

  /** The error as the user sees it: a plain sentence with the native text behind it, or the native text. */
  function failure(
    message: string,
    explain?: FailureExplainer,
  ): Pick<PageEngineState, "lastError" | "lastErrorDetail"> {
    const plain = explain?.(message) ?? null;
    return plain !== null
      ? { lastError: plain, lastErrorDetail: message }
      : { lastError: message, lastErrorDetail: null };
  }

  async function run<T>(operation: () => Promise<T>, explain?: FailureExplainer): Promise<OpResult<T>> {
    store.set((s) => ({ busy: s.busy + 1, lastError: null, lastErrorDetail: null }));
    try {
      const value = await operation();
      return { ok: true, value };
    } catch (rejection) {
      const shown = failure(toEngineFailure(rejection).message, explain);
      store.set(shown);
      return { ok: false, message: shown.lastError! };
    } finally {
      store.set((s) => ({ busy: Math.max(0, s.busy - 1) }));
    }
  }

  async function start(): Promise<boolean> {
    if (store.get().runtimeState.kind === "running") return true;
    const result = await run(async () => {
      await options.selectionSettled?.();
      return service.startEngine();
    }, options.explainStartFailure);
    if (result.ok) setRuntimeState({ kind: "running" });
    return result.ok;
  }

  async function stop(): Promise<boolean> {
    if (store.get().runtimeState.kind === "stopped") return true;
    const result = await run(() => service.stopEngine());
    if (result.ok) setRuntimeState({ kind: "stopped" });
    return result.ok;
  }

  return {
    store,
    service,
    run,
    start,
    stop,
    toggle: () => (store.get().runtimeState.kind === "running" ? stop() : start()),
    setRuntimeState,
    setMuted(muted) {
      store.set({ muted });
      service
        .setMuted(muted)
        .catch((err) => console.warn("[quorvane] set muted failed:", toEngineFailure(err).message));
    },
    clearError: () => store.set({ lastError: null, lastErrorDetail: null }),
    async onSwapComplete(payload) {
      const p = (payload ?? {}) as { success?: unknown; message?: unknown };
      if (p.success === true) {
        let state: EngineRuntimeState = { kind: "running" };
        try {
          state = await service.getRuntimeState();
        } catch {
          // the swap said it succeeded: take the engine as running
        }
        setRuntimeState(state);
      } else if (typeof p.message === "string" && p.message.length > 0) {
        store.set(failure(p.message, options.explainStartFailure));
      }
    },
    async restartIfRunning() {
      if (store.get().runtimeState.kind !== "running") return;
      if (!(await stop())) {
        console.warn("[quorvane] acceleration restart: stop failed:", store.get().lastError);
        return;
      }
      if (!(await start())) console.warn("[quorvane] acceleration restart: start failed:", store.get().lastError);
    },
    dispose: stopPolling,
  };
}
