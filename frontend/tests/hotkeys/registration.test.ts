import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ShortcutState } from "../../src/bridge/shell";
import { actionLabel, readBindings, sanitizeBindings } from "../../src/hotkeys/bindings";
import { createRegistrar } from "../../src/hotkeys/registration";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

/** A shortcut facility that keeps what is registered and can hold registrations. */
function facility(owned: string[] = []) {
  const live = new Map<string, (s: ShortcutState) => void>();
  const log: string[] = [];
  const holds = new Map<string, ReturnType<typeof deferred>>();
  return {
    live,
    log,
    holds,
    async register(acc: string, handler: (s: ShortcutState) => void) {
      log.push(`+${acc}`);
      const hold = holds.get(acc);
      if (hold) await hold.promise;
      if (owned.includes(acc)) throw new Error("already registered by another application");
      live.set(acc, handler);
    },
    async unregister(acc: string) {
      log.push(`-${acc}`);
      live.delete(acc);
    },
  };
}

beforeEach(() => localStorage.clear());

describe("stored bindings", () => {
  it("keep only valid action ids with accelerators of 1 to 79 characters", () => {
    const value = {
      bindings: {
        "engine.toggle": "F9",
        "mute.toggle": "",
        "listen.toggle": "x".repeat(80),
        "ptt.hold": "x".repeat(79),
        "voice.select.vex": "CmdOrCtrl+1",
        "voice.select.": "F2",
        "other.thing": "F3",
        "engine.toggle2": 5,
      },
    };
    expect(sanitizeBindings(value)).toEqual({
      "engine.toggle": "F9",
      "ptt.hold": "x".repeat(79),
      "voice.select.vex": "CmdOrCtrl+1",
    });
    for (const bad of [null, [], "x", { bindings: [] }, { bindings: "F9" }]) expect(sanitizeBindings(bad)).toEqual({});
    localStorage.setItem("velmorra.hotkeys.v1", "{not json");
    expect(readBindings()).toEqual({});
    expect(localStorage.getItem("velmorra.hotkeys.v1")).toBe("{not json");
    localStorage.removeItem("velmorra.hotkeys.v1");
    expect(readBindings()).toEqual({});
    expect(localStorage.getItem("velmorra.hotkeys.v1")).toBe('{"bindings":{}}');
  });

  it("label a voice binding by the library name, or as deleted", () => {
    const lib = [{ id: "vex", name: "Vex" }];
    expect(actionLabel("voice.select.vex", lib)).toBe('Switch to "Vex"');
    expect(actionLabel("voice.select.gone", lib)).toBe("Switch to (deleted mod gone)");
    expect(actionLabel("ptt.hold", lib)).toBe("Push-to-talk (hold)");
  });
});

describe("registration passes", () => {
  it("register every binding, log and skip one another application owns", async () => {
    const f = facility(["F9"]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const r = createRegistrar(f, () => {});
    await r.sync({ "engine.toggle": "F9", "mute.toggle": "F10" }, false);
    expect([...f.live.keys()]).toEqual(["F10"]);
    expect(warn.mock.calls[0][0]).toBe("[quorvane] global hotkey registration failed for engine.toggle (F9):");
  });

  it("unregister everything while capturing and register again afterwards", async () => {
    const f = facility();
    const r = createRegistrar(f, () => {});
    const bindings = { "engine.toggle": "F9", "ptt.hold": "F8" };
    await r.sync(bindings, false);
    await r.sync(bindings, true);
    expect(f.live.size).toBe(0);
    await r.sync(bindings, false);
    expect([...f.live.keys()].sort()).toEqual(["F8", "F9"]);
  });

  it("release acts only for push-to-talk", async () => {
    const f = facility();
    const runs: string[] = [];
    const r = createRegistrar(f, (id, phase) => runs.push(`${id}:${phase}`));
    await r.sync({ "ptt.hold": "F8", "mute.toggle": "F10" }, false);
    for (const acc of ["F8", "F10"]) {
      f.live.get(acc)!("Pressed");
      f.live.get(acc)!("Released");
    }
    expect(runs).toEqual(["ptt.hold:pressed", "ptt.hold:released", "mute.toggle:pressed"]);
  });

  it("a newer pass stops an older one and unregisters what it registered first", async () => {
    const f = facility();
    const r = createRegistrar(f, () => {});
    const hold = deferred();
    f.holds.set("F1", hold);
    const older = r.sync({ "engine.toggle": "F1", "mute.toggle": "F2" }, false);
    await vi.waitFor(() => expect(f.log).toEqual(["+F1"]));
    const newer = r.sync({ "listen.toggle": "F3" }, false);
    hold.resolve();
    await Promise.all([older, newer]);
    expect(f.log).toEqual(["+F1", "-F1", "+F3"]);
    expect([...f.live.keys()]).toEqual(["F3"]);
  });

  it("a pass superseded before it starts registers nothing", async () => {
    const f = facility();
    const r = createRegistrar(f, () => {});
    const older = r.sync({ "engine.toggle": "F1" }, false);
    await Promise.all([older, r.sync({ "listen.toggle": "F3" }, false)]);
    expect(f.log).toEqual(["+F3"]);
  });
});
