import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readEngineAtStart } from "../../src/app/startup";
import { createPageEngine, displayState, type PageEngine } from "../../src/engine/pageEngine";
import type { EngineService } from "../../src/engine/service";
import type { EngineRuntimeState } from "../../src/engine/types";
import type { VoiceRecord } from "../../src/voices/library";
import { registerVoicesAtStartup } from "../../src/voices/registration";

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

const SELECTED = "velmorra.selectedMod.v1";
let engines: PageEngine[] = [];
const pageEngine = (ops: Partial<EngineService>) => {
  const engine = createPageEngine(fakeService(ops));
  engines.push(engine);
  return engine;
};

beforeEach(() => localStorage.clear());
afterEach(() => {
  for (const e of engines) e.dispose();
  engines = [];
});

describe("the engine's state read as the page starts", () => {
  it("a running engine shows running with Stop and the voice it runs, which becomes the stored choice", async () => {
    // After "Reset all settings" no choice is stored.
    const engine = pageEngine({
      getRuntimeState: async () => ({ kind: "running", voiceModId: "vfx_robot", latencyMs: 31.2 }),
    });
    expect(engine.store.get().selectedModId).toBeNull();
    expect(await readEngineAtStart(engine)).toBe("vfx_robot");
    expect(displayState(engine.store.get())).toBe("running");
    expect(engine.store.get().selectedModId).toBe("vfx_robot");
    expect(localStorage.getItem(SELECTED)).toBe('"vfx_robot"');
  });

  it("the engine's voice wins over a different stored choice", async () => {
    localStorage.setItem(SELECTED, '"vfx_demon"');
    const engine = pageEngine({ getRuntimeState: async () => ({ kind: "running", voiceModId: "vfx_robot" }) });
    expect(await readEngineAtStart(engine)).toBe("vfx_robot");
    expect(engine.store.get().selectedModId).toBe("vfx_robot");
  });

  const unchanged: Array<[string, () => Promise<EngineRuntimeState>]> = [
    ["a stopped engine", async () => ({ kind: "stopped" })],
    ["an engine that cannot be asked", () => Promise.reject("engine state poisoned")],
  ];
  it.each(unchanged)("%s leaves the page idle with its stored choice", async (_, read) => {
    localStorage.setItem(SELECTED, '"vfx_demon"');
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const engine = pageEngine({ getRuntimeState: read });
    expect(await readEngineAtStart(engine)).toBeNull();
    expect(displayState(engine.store.get())).toBe("idle");
    expect(engine.store.get().selectedModId).toBe("vfx_demon");
  });

  it("a failed engine shows its failure", async () => {
    const engine = pageEngine({ getRuntimeState: async () => ({ kind: "failed", message: "output stream error" }) });
    expect(await readEngineAtStart(engine)).toBeNull();
    expect(displayState(engine.store.get())).toBe("error");
    expect(engine.store.get().lastError).toBe("output stream error");
  });

  it("an answer that comes after the page started the engine itself changes nothing", async () => {
    let answer!: (s: EngineRuntimeState) => void;
    const engine = pageEngine({
      getRuntimeState: () => new Promise((resolve) => (answer = resolve)),
      startEngine: async () => undefined,
    });
    const read = readEngineAtStart(engine);
    await engine.start();
    answer({ kind: "running", voiceModId: "vfx_robot" });
    expect(await read).toBeNull();
    expect(engine.store.get().selectedModId).toBeNull();
  });
});

describe("start-up re-selection", () => {
  const library = [{ id: "vex", bundled: true, modelType: "RVC" }] as unknown as VoiceRecord[];

  it.each([
    ["skips the voice a running engine already runs", "vex", []],
    ["selects the stored voice otherwise", null, ["vex"]],
  ])("%s", async (_, runningVoice, selections) => {
    localStorage.setItem(SELECTED, '"vex"');
    const selected: Array<string | null> = [];
    const engine = pageEngine({
      registerLocalVoicemod: async () => undefined,
      setVoiceMod: async (id) => void selected.push(id),
    });
    const mark = { value: { startupRegistered: false } };
    const store = {
      get: () => mark.value,
      set: (patch: { startupRegistered: boolean }) => void (mark.value = patch),
      subscribe: () => () => {},
    };
    await registerVoicesAtStartup(engine, library, async () => ["vex"], store as never, runningVoice);
    expect(selected).toEqual(selections);
    expect(mark.value.startupRegistered).toBe(true);
  });
});
