import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EngineFailure, missingDeviceText } from "../../src/engine/failure";
import { createPageEngine, displayState, RUNTIME_POLL_MS } from "../../src/engine/pageEngine";
import type { EngineService } from "../../src/engine/service";
import type { EngineRuntimeState } from "../../src/engine/types";

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A service whose operations the test supplies; anything else is not expected. */
function fakeService(ops: Partial<EngineService>): EngineService {
  return new Proxy(ops as EngineService, {
    get(target, key) {
      if (key === "kind") return "shell";
      if (key in target) return target[key as keyof EngineService];
      return () => Promise.reject(new Error(`unexpected ${String(key)}`));
    },
  });
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("displayed engine state", () => {
  const failed: EngineRuntimeState = { kind: "failed", message: "x" };
  const cases: Array<[EngineRuntimeState, number, string]> = [
    [{ kind: "stopped" }, 0, "idle"],
    [{ kind: "stopped" }, 2, "starting"],
    [{ kind: "running" }, 0, "running"],
    [{ kind: "running" }, 1, "stopping"],
    [failed, 0, "error"],
    [failed, 1, "error"],
  ];
  it.each(cases)("%j with %i in flight shows %s", (runtimeState, busy, shown) => {
    expect(displayState({ runtimeState, busy })).toBe(shown);
  });
});

describe("engine operations", () => {
  it("two operations in flight keep the page busy until both answered; first failure wins until the next starts", async () => {
    const a = deferred();
    const b = deferred();
    const engine = createPageEngine(fakeService({}));
    const first = engine.run(() => a.promise);
    const second = engine.run(() => b.promise);
    expect(engine.store.get().busy).toBe(2);

    a.reject("Audio device busy");
    expect(await first).toEqual({ ok: false, message: "Audio device busy" });
    expect(engine.store.get()).toMatchObject({ busy: 1, lastError: "Audio device busy" });

    b.resolve();
    expect(await second).toEqual({ ok: true, value: undefined });
    expect(engine.store.get()).toMatchObject({ busy: 0, lastError: "Audio device busy" });

    const third = engine.run(() => new Promise(() => {}));
    expect(engine.store.get()).toMatchObject({ busy: 1, lastError: null });
    void third;
  });

  it.each([
    ["a text", "plain text", "plain text"],
    ["an error", new Error("from error"), "from error"],
    ["an engine failure", new EngineFailure("kept"), "kept"],
    ["an object", { code: 5 }, '{"code":5}'],
    ["a number", 42, "42"],
  ])("a rejection with %s becomes its message", async (_name, rejection, message) => {
    const engine = createPageEngine(fakeService({}));
    expect(await engine.run(() => Promise.reject(rejection))).toEqual({ ok: false, message });
  });

  it("start does nothing while running; stop does nothing while stopped; toggle restarts a failed engine", async () => {
    const startEngine = vi.fn(() => Promise.resolve());
    const stopEngine = vi.fn(() => Promise.resolve());
    vi.useFakeTimers();
    const engine = createPageEngine(
      fakeService({ startEngine, stopEngine, getRuntimeState: () => Promise.resolve({ kind: "running" as const }) }),
    );
    await engine.stop();
    expect(stopEngine).not.toHaveBeenCalled();
    await engine.start();
    await engine.start();
    expect(startEngine).toHaveBeenCalledTimes(1);
    engine.setRuntimeState({ kind: "failed", message: "boom" });
    await engine.toggle();
    expect(startEngine).toHaveBeenCalledTimes(2);
    expect(engine.store.get().runtimeState).toEqual({ kind: "running" });
    engine.dispose();
  });

  it("polls every 750 ms while running; a failed answer sets lastError and ends the polling", async () => {
    vi.useFakeTimers();
    const answers: EngineRuntimeState[] = [{ kind: "running" }, { kind: "failed", message: "Stream lost" }];
    const getRuntimeState = vi.fn(() => Promise.resolve(answers.shift() ?? { kind: "running" as const }));
    const engine = createPageEngine(fakeService({ startEngine: () => Promise.resolve(), getRuntimeState }));
    await engine.start();
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS - 1);
    expect(getRuntimeState).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(getRuntimeState).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS);
    expect(engine.store.get()).toMatchObject({ runtimeState: { kind: "failed" }, lastError: "Stream lost" });
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS * 4);
    expect(getRuntimeState).toHaveBeenCalledTimes(2);
  });

  it("a failed poll read is ignored and polling goes on", async () => {
    vi.useFakeTimers();
    const getRuntimeState = vi.fn(() => Promise.reject("not now"));
    const engine = createPageEngine(fakeService({ getRuntimeState }));
    engine.setRuntimeState({ kind: "running" });
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS * 3);
    expect(getRuntimeState).toHaveBeenCalledTimes(3);
    expect(engine.store.get()).toMatchObject({ runtimeState: { kind: "running" }, lastError: null });
    engine.dispose();
  });

  it("swap complete: success takes the state read (running when it fails), failure keeps its message", async () => {
    const reads: Array<() => Promise<EngineRuntimeState>> = [
      () => Promise.resolve({ kind: "stopped" }),
      () => Promise.reject("poisoned"),
    ];
    const getRuntimeState = vi.fn(() => reads.shift()!());
    const engine = createPageEngine(fakeService({ getRuntimeState }));
    await engine.onSwapComplete({ success: true, message: null });
    expect(engine.store.get().runtimeState).toEqual({ kind: "stopped" });
    await engine.onSwapComplete({ success: true });
    expect(engine.store.get().runtimeState).toEqual({ kind: "running" });
    engine.dispose();
    await engine.onSwapComplete({ success: false, message: "Swap failed" });
    expect(engine.store.get().lastError).toBe("Swap failed");
    await engine.onSwapComplete({ success: false });
    expect(engine.store.get().lastError).toBe("Swap failed");
    expect(getRuntimeState).toHaveBeenCalledTimes(2);
  });

  it("acceleration restart stops then starts a running engine, and leaves a stopped one alone", async () => {
    const order: string[] = [];
    const engine = createPageEngine(
      fakeService({
        startEngine: async () => void order.push("start"),
        stopEngine: async () => void order.push("stop"),
      }),
    );
    await engine.restartIfRunning();
    expect(order).toEqual([]);
    engine.setRuntimeState({ kind: "running" });
    await engine.restartIfRunning();
    expect(order).toEqual(["stop", "start"]);
    engine.dispose();
  });

  it("mute keeps the page's flag even when the command fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const engine = createPageEngine(fakeService({ setMuted: () => Promise.reject("nope") }));
    engine.setMuted(true);
    expect(engine.store.get().muted).toBe(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(warn).toHaveBeenCalled();
  });
});

describe("a failure this build cannot avoid", () => {
  it("shows the plain sentence with the native text behind it, for Start and for a voice-change restart", async () => {
    const plain =
      "Vex is not available in this build: it needs the voice-conversion program, which this build does not include.";
    let explain: string | null = plain;
    const engine = createPageEngine(
      fakeService({ startEngine: () => Promise.reject("engine backend failure: audio sidecar program not found") }),
      {
        explainStartFailure: () => explain,
      },
    );
    expect(await engine.start()).toBe(false);
    expect(engine.store.get()).toMatchObject({
      lastError: plain,
      lastErrorDetail: "engine backend failure: audio sidecar program not found",
    });

    await engine.onSwapComplete({ success: false, message: "engine backend failure: audio sidecar program not found" });
    expect(engine.store.get()).toMatchObject({
      lastError: plain,
      lastErrorDetail: "engine backend failure: audio sidecar program not found",
    });

    // an ordinary failure keeps its own text and no detail; clearing clears both
    explain = null;
    expect(await engine.start()).toBe(false);
    expect(engine.store.get()).toMatchObject({
      lastError: "engine backend failure: audio sidecar program not found",
      lastErrorDetail: null,
    });
    explain = plain;
    await engine.start();
    engine.clearError();
    expect(engine.store.get()).toMatchObject({ lastError: null, lastErrorDetail: null });
  });
});

describe("a Start right after the page loads", () => {
  it("waits until the engine knows the selected voice, showing Starting meanwhile", async () => {
    const settled = deferred();
    const startEngine = vi.fn(() => Promise.resolve());
    const engine = createPageEngine(fakeService({ startEngine }), { selectionSettled: () => settled.promise });
    const started = engine.start();
    await Promise.resolve();
    expect(startEngine).not.toHaveBeenCalled();
    expect(displayState(engine.store.get())).toBe("starting");
    settled.resolve();
    expect(await started).toBe(true);
    expect(startEngine).toHaveBeenCalledTimes(1);
    engine.dispose();
  });
});

describe("a device that left", () => {
  const cable = {
    role: "output" as const,
    id: "pulse:velmorra_cable_input",
    label: "CABLE Input (VB-Audio Virtual Cable)",
    family: "vb-cable",
  };
  // [what left, the plain sentence]
  it.each([
    [
      cable,
      "The virtual cable “CABLE Input (VB-Audio Virtual Cable)” is gone from the audio server. Install the cable again, then press Start.",
    ],
    [
      { role: "output" as const, id: "pulse:speakers", label: "Speakers", family: null },
      "The output “Speakers” is no longer connected. Pick another output in Settings → Audio Devices, then press Start.",
    ],
    [
      { role: "input" as const, id: "pulse:usb_mic", label: "", family: null },
      "Your microphone “usb_mic” is no longer connected. Pick another microphone in Settings → Audio Devices, then press Start.",
    ],
    [
      { role: "server" as const, id: null, label: null, family: null },
      "The audio server stopped. Wait until it is running again, then press Start.",
    ],
  ])("%j is said plainly, with the engine's text behind it", async (lostDevice, plain) => {
    vi.useFakeTimers();
    const message = "output stream error: Entity killed";
    const getRuntimeState = vi.fn(() => Promise.resolve({ kind: "failed" as const, message, lostDevice }));
    const engine = createPageEngine(fakeService({ getRuntimeState }));
    engine.setRuntimeState({ kind: "running" });
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS);
    // a detail marks the error as one that trying again cannot help
    expect(engine.store.get()).toMatchObject({ lastError: plain, lastErrorDetail: message });
  });

  it("a start refused for a device that is not there names it, from what the page listed", async () => {
    const known = (id: string) => (id === cable.id ? { label: cable.label, family: cable.family } : null);
    const both = { input: true, output: true };
    const cases: Array<[string, { input: boolean; output: boolean }, string | null]> = [
      [
        "engine backend failure: output device not found for id `pulse:velmorra_cable_input`",
        both,
        "The virtual cable “CABLE Input (VB-Audio Virtual Cable)” is gone from the audio server. Install the cable again, then press Start.",
      ],
      [
        "engine backend failure: input device not found for id `pulse:gone_mic`",
        both,
        "Your microphone “gone_mic” is no longer connected. Pick another microphone in Settings → Audio Devices, then press Start.",
      ],
      [
        "input and output devices must both be selected before starting",
        { input: false, output: true },
        "No microphone is connected. Connect one, then press Start.",
      ],
      ["input and output devices must both be selected before starting", both, null],
      ["engine backend failure: audio host error: busy", both, null],
    ];
    for (const [message, listed, plain] of cases) {
      const engine = createPageEngine(fakeService({ startEngine: () => Promise.reject(message) }), {
        explainStartFailure: (m) => missingDeviceText(m, known, listed),
      });
      expect(await engine.start()).toBe(false);
      expect(engine.store.get()).toMatchObject(
        plain === null ? { lastError: message, lastErrorDetail: null } : { lastError: plain, lastErrorDetail: message },
      );
    }
  });
});
