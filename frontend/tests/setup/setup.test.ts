import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SetupRow } from "../../src/setup/setup";
import { Store } from "../../src/util/store";

// The set-up keeps one state per page load: each test loads the module afresh.
async function load() {
  vi.resetModules();
  return import("../../src/setup/setup");
}

const voice = (id: string, tier = "starter") => ({ id, name: id.toUpperCase(), tier, files: [] });
const row = (id: string, state: SetupRow["state"]): SetupRow => ({ voice: voice(id), state });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("set-up texts", () => {
  it("percentages, footer and pill", async () => {
    const s = await load();
    expect(s.rowPercent({ kind: "downloading", downloaded: 5, total: 0 })).toBe(0);
    expect(s.rowPercent({ kind: "downloading", downloaded: 1005, total: 1000 })).toBe(100);
    expect(s.rowPercent({ kind: "downloading", downloaded: 125, total: 1000 })).toBe(13);
    expect(s.rowPercent({ kind: "failed", error: "x" })).toBe(0);
    const rows = [
      row("a", { kind: "done" }),
      row("b", { kind: "downloading", downloaded: 1, total: 3 }),
      row("c", { kind: "pending" }),
    ];
    expect(s.overallPercent(rows)).toBe(44); // (100 + 33.3 + 0) / 3
    expect(s.footerText(rows)).toBe("1 of 3 done");
    expect(s.footerText([...rows, row("d", { kind: "failed", error: "" })])).toBe("1 of 4 done, 1 failed");
    expect(s.footerText([row("a", { kind: "done" })])).toBe("All voices ready");
    const state = { phase: "running" as const, minimised: true, rows, currentId: "b", error: null };
    expect(s.pillText(state)).toBe("Downloading B…");
    expect(s.pillText({ ...state, currentId: null })).toBe("Setting up voices…");
    expect(s.pillText({ ...state, rows: [row("a", { kind: "done" })] })).toBe("Voices ready");
  });

  it("missing starters: starter tier, not on disk, catalog order; odd answers read as empty", async () => {
    const s = await load();
    const catalog = {
      voices: [voice("b"), voice("p", "premium"), voice("a"), voice("c"), { name: "no id", tier: "starter" }],
    };
    expect(s.missingStarters(catalog, ["c", 7]).map((v) => v.id)).toEqual(["b", "a"]);
    expect(s.missingStarters(null, [])).toEqual([]);
    expect(s.missingStarters({ voices: "x" }, null)).toEqual([]);
    expect(s.starterPitch("mika")).toBe(12);
    expect(s.starterPitch("galley")).toBe(6);
    expect(s.starterPitch("vex")).toBe(0);
  });
});

describe("set-up run", () => {
  it("a registration without an answer in 10 s is only logged; the next download does not wait for it", async () => {
    const s = await load();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const refresh = vi.fn(() => Promise.resolve([]));
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "fetch_voice_catalog") return { voices: [voice("vex"), voice("mika")] };
      if (cmd === "list_installed_starter_voices") return [];
      return null;
    });
    const register = vi.fn(() => new Promise<void>(() => {})); // never answers
    const setup = s.createSetupRunner(new Store(s.initialSetupState()), {
      invoke,
      registerLocalVoicemod: register,
      refreshRunnable: refresh,
    });
    setup.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.mock.calls.filter(([c]) => c === "download_starter_voice")).toHaveLength(2);
    expect(register.mock.calls).toEqual([
      ["vex", 0, 0.75, 0],
      ["mika", 12, 0.75, 0],
    ]);
    expect(setup.store.get().rows.map((r) => r.state.kind)).toEqual(["done", "done"]);
    await vi.advanceTimersByTimeAsync(900);
    expect(setup.store.get().phase).toBe("closed");
    expect(refresh).toHaveBeenCalledTimes(1); // the close, not the registrations
    await vi.advanceTimersByTimeAsync(9_100);
    expect(warn.mock.calls.map((c) => String(c[1]))).toEqual([
      "registerLocalVoicemod timed out",
      "registerLocalVoicemod timed out",
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("the finished signal is raised once, by minimising or closing", async () => {
    const s = await load();
    const heard = vi.fn();
    window.addEventListener("velmorra:setup-finished", heard);
    const setup = s.createSetupRunner(new Store(s.initialSetupState()), {
      invoke: async () => null,
      registerLocalVoicemod: async () => {},
      refreshRunnable: async () => [],
    });
    setup.minimise();
    setup.expand();
    setup.minimise();
    setup.close();
    window.removeEventListener("velmorra:setup-finished", heard);
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
