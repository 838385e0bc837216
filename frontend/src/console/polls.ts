import type { PageContext } from "../state/page";
import { CHUNK_SIZE_CHANGED, raise } from "../app/windowEvents";
import { readTuning } from "../storage/tuning";
import { PeakHold, levelToPosition } from "./meter";

export const LEVEL_POLL_MS = 50;
export const AUTO_ADJUST_POLL_MS = 2000;
export const LATENCY_FIRST_TARGET_MS = 120;

export interface PollOptions {
  random?: () => number;
  now?: () => number;
}

/**
 * The Console's timers, which run while the engine runs, whatever view is
 * shown: levels every 50 ms (with the held peaks), the latency figure, and
 * the auto-adjust event every 2 s. Each poll starts on its period without
 * waiting for the previous one; answers that arrive after the engine stopped
 * are dropped.
 *
 * Inside the shell the latency figure is the engine's own measurement, which
 * the runtime state carries (0 until the engine knows it); the browser
 * preview has no engine to measure and animates a figure once per display
 * frame.
 */
export function connectConsolePolls(ctx: PageContext, options: PollOptions = {}): () => void {
  const random = options.random ?? Math.random;
  const now = options.now ?? (() => performance.now());
  const engine = ctx.engine;
  const measured = engine.service.kind === "shell";
  const consoleState = ctx.console;
  const inputHold = new PeakHold(now);
  const outputHold = new PeakHold(now);

  let run = 0; // counts running periods, so late answers of an earlier one are dropped
  let levelTimer: ReturnType<typeof setInterval> | null = null;
  let adjustTimer: ReturnType<typeof setInterval> | null = null;
  let frame: number | null = null;

  async function pollLevels(forRun: number) {
    const service = engine.service;
    const [input, output] = await Promise.allSettled([service.getInputLevel(), service.getOutputLevel()]);
    if (forRun !== run) return;
    const patch: { inputMeter?: number; outputMeter?: number } = {};
    if (input.status === "fulfilled") patch.inputMeter = levelToPosition(input.value);
    if (output.status === "fulfilled") patch.outputMeter = levelToPosition(output.value);
    engine.store.set(patch);
    consoleState.set({
      ...(patch.inputMeter !== undefined ? { inputPeak: inputHold.update(patch.inputMeter) } : {}),
      ...(patch.outputMeter !== undefined ? { outputPeak: outputHold.update(patch.outputMeter) } : {}),
    });
  }

  async function pollAutoAdjust(forRun: number) {
    let event;
    try {
      event = await engine.service.takeAutoChunkAdjustEvent();
    } catch {
      return;
    }
    if (forRun !== run || !event) return;
    const baselineMs = readTuning().chunkSizeMs;
    raise(CHUNK_SIZE_CHANGED, event.toMs);
    consoleState.set((s) => ({
      notice: { serial: (s.notice?.serial ?? 0) + 1, event, baselineMs, leaving: false },
    }));
  }

  function animateLatency() {
    let figure = 0;
    let target = LATENCY_FIRST_TARGET_MS;
    let nextDrawAt = now() + 120 + random() * 240;
    let last = now();
    const step = () => {
      const t = now();
      if (t >= nextDrawAt) {
        target = 90 + random() * 80;
        nextDrawAt = t + 120 + random() * 240;
      }
      const dt = Math.min(0.1, Math.max(0, (t - last) / 1000));
      last = t;
      figure += (target - figure) * (1 - Math.exp(-2 * dt));
      engine.store.set({ latencyMs: figure });
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
  }

  function stopAll() {
    if (levelTimer !== null) clearInterval(levelTimer);
    if (adjustTimer !== null) clearInterval(adjustTimer);
    if (frame !== null) cancelAnimationFrame(frame);
    levelTimer = adjustTimer = frame = null;
  }

  function showMeasuredLatency() {
    const state = engine.store.get().runtimeState;
    const figure = state.kind === "running" ? (state.latencyMs ?? 0) : 0;
    if (engine.store.get().latencyMs !== figure) engine.store.set({ latencyMs: figure });
  }

  let running = false;
  function follow() {
    if (measured) showMeasuredLatency();
    const nowRunning = engine.store.get().runtimeState.kind === "running";
    if (nowRunning === running) return;
    running = nowRunning;
    run++;
    stopAll();
    if (running) {
      const forRun = run;
      void pollLevels(forRun);
      levelTimer = setInterval(() => void pollLevels(forRun), LEVEL_POLL_MS);
      adjustTimer = setInterval(() => void pollAutoAdjust(forRun), AUTO_ADJUST_POLL_MS);
      if (!measured) animateLatency();
    } else {
      inputHold.clear();
      outputHold.clear();
      engine.store.set({ inputMeter: 0, outputMeter: 0, latencyMs: 0 });
      consoleState.set({ inputPeak: null, outputPeak: null });
    }
  }

  const unsubscribe = engine.store.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    run++;
    stopAll();
  };
}
