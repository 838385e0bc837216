import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageContext } from "../../src/state/page";
import { CHUNK_SIZE_CHANGED } from "../../src/app/windowEvents";
import { initialConsoleState } from "../../src/console/consoleState";
import { connectConsolePolls } from "../../src/console/polls";
import { createPageEngine } from "../../src/engine/pageEngine";
import type { EngineService } from "../../src/engine/service";
import type { AutoChunkAdjustEvent } from "../../src/engine/types";
import { KEYS } from "../../src/storage/storage";
import { Store } from "../../src/util/store";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

function setup(levels: { input: () => Promise<number>; output: () => Promise<number> }, kind = "preview") {
  const events: Array<AutoChunkAdjustEvent | null> = [];
  const service = {
    kind,
    getInputLevel: vi.fn(levels.input),
    getOutputLevel: vi.fn(levels.output),
    getRuntimeState: vi.fn(async () => ({ kind: "running" })),
    takeAutoChunkAdjustEvent: vi.fn(async () => events.shift() ?? null),
  } as unknown as EngineService;
  const engine = createPageEngine(service);
  const ctx = { engine, console: new Store(initialConsoleState()) } as unknown as PageContext;
  const stop = connectConsolePolls(ctx, { random: () => 0.5, now: () => Date.now() });
  return { service, engine, ctx, events, stop };
}

describe("console polls", () => {
  it("fetch both levels at once and every 50 ms only while running, and zero them on stop", async () => {
    const { service, engine, stop } = setup({ input: async () => 1, output: async () => 0.001 });
    await vi.advanceTimersByTimeAsync(200);
    expect(service.getInputLevel).not.toHaveBeenCalled();

    engine.setRuntimeState({ kind: "running" });
    expect(service.getInputLevel).toHaveBeenCalledTimes(1);
    expect(service.getOutputLevel).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(vi.mocked(service.getInputLevel).mock.calls.length).toBeGreaterThanOrEqual(10);
    expect(engine.store.get().inputMeter).toBe(1);
    expect(engine.store.get().outputMeter).toBe(0);

    engine.setRuntimeState({ kind: "stopped" });
    const calls = vi.mocked(service.getInputLevel).mock.calls.length;
    await vi.advanceTimersByTimeAsync(500);
    expect(service.getInputLevel).toHaveBeenCalledTimes(calls);
    expect(engine.store.get()).toMatchObject({ inputMeter: 0, outputMeter: 0, latencyMs: 0 });
    stop();
  });

  it("drops a level that answers after the engine stopped; a failed fetch keeps the last value", async () => {
    let release: (v: number) => void = () => {};
    let fail = false;
    const { engine, ctx, stop } = setup({
      input: () => (fail ? Promise.reject("gone") : new Promise<number>((r) => (release = r))),
      output: async () => 0.5,
    });
    engine.setRuntimeState({ kind: "running" });
    engine.setRuntimeState({ kind: "stopped" });
    release(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(engine.store.get().inputMeter).toBe(0);
    expect(ctx.console.get().inputPeak).toBeNull();

    fail = true;
    engine.setRuntimeState({ kind: "running" });
    await vi.advanceTimersByTimeAsync(120);
    expect(engine.store.get().inputMeter).toBe(0);
    expect(engine.store.get().outputMeter).toBeCloseTo(levelPosition(0.5), 6);
    stop();
  });

  it("an auto-adjust event raises the chunk-size event and shows a notice with the stored baseline", async () => {
    localStorage.setItem(KEYS.engineTuning, JSON.stringify({ chunkSizeMs: 300 }));
    const { engine, ctx, events, stop } = setup({ input: async () => 0, output: async () => 0 });
    const heard: unknown[] = [];
    const listener = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(CHUNK_SIZE_CHANGED, listener);
    engine.setRuntimeState({ kind: "running" });
    events.push({ toMs: 600, direction: "up" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(heard).toEqual([600]);
    expect(ctx.console.get().notice).toMatchObject({ event: { toMs: 600, direction: "up" }, baselineMs: 300 });
    expect(JSON.parse(localStorage.getItem(KEYS.engineTuning)!).chunkSizeMs).toBe(300);
    await vi.advanceTimersByTimeAsync(4000); // null answers change nothing
    expect(heard).toEqual([600]);
    window.removeEventListener(CHUNK_SIZE_CHANGED, listener);
    stop();
  });

  it("the latency figure starts at 0 and eases towards its first target of 120 ms", async () => {
    const { engine, stop } = setup({ input: async () => 0, output: async () => 0 });
    engine.setRuntimeState({ kind: "running" });
    expect(engine.store.get().latencyMs).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    const early = engine.store.get().latencyMs;
    expect(early).toBeGreaterThan(0);
    expect(early).toBeLessThan(120);
    await vi.advanceTimersByTimeAsync(5000);
    // later targets are drawn between 90 and 170 ms (random fixed at 0.5 here: 130)
    expect(engine.store.get().latencyMs).toBeGreaterThan(110);
    expect(engine.store.get().latencyMs).toBeLessThan(140);
    stop();
  });
});

describe("console polls inside the shell", () => {
  it("the latency figure is the engine's own, from the runtime state it polls, and nothing is animated", async () => {
    const frames = vi.spyOn(globalThis, "requestAnimationFrame");
    const { service, engine, stop } = setup({ input: async () => 0, output: async () => 0 }, "shell");
    const reports = (latencyMs?: number) =>
      vi.mocked(service.getRuntimeState).mockImplementation(async () => ({ kind: "running", latencyMs }));
    engine.setRuntimeState({ kind: "running" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.store.get().latencyMs).toBe(0); // not measured yet: no figure
    reports(27.4);
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.store.get().latencyMs).toBe(27.4);
    reports(31);
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.store.get().latencyMs).toBe(31);
    engine.setRuntimeState({ kind: "stopped" });
    expect(engine.store.get().latencyMs).toBe(0);
    expect(frames).not.toHaveBeenCalled();
    frames.mockRestore();
    stop();
  });
});

const levelPosition = (level: number) => (20 * Math.log10(level) + 60) / 60;
