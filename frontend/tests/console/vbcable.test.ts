import { afterEach, describe, expect, it, vi } from "vitest";
import type { VelmorraBridge } from "../../src/bridge/shell";
import { cableInstalledText, cableTexts, type CableTexts } from "../../src/console/cableTexts";
import { initialCableSession, installVbCable, whenCableTurnsReady } from "../../src/console/vbcable";
import { Store } from "../../src/util/store";

describe("the cable probe turning ready", () => {
  it.each([
    ["found at the first answer: nothing to do", ["ready", "ready"], 0],
    ["installed from the banner or Settings", ["not_installed", "not_installed", "ready"], 1],
    ["ready once the system has restarted", ["needs_reboot", "ready"], 1],
    ["stays ready across later probes", ["not_installed", "ready", "ready", "ready"], 1],
    ["removed and made again", ["ready", "not_installed", "ready"], 1],
    ["never found", ["not_installed", "not_installed"], 0],
  ] as const)("%s", (_name, answers, turns) => {
    const cable = new Store(initialCableSession());
    const onReady = vi.fn();
    const stop = whenCableTurnsReady(cable, onReady);
    for (const lastStatus of answers) cable.set({ lastStatus });
    cable.set({ dismissed: true }); // a dismissal is no probe answer
    expect(onReady).toHaveBeenCalledTimes(turns);
    stop();
    cable.set({ lastStatus: "not_installed" });
    cable.set({ lastStatus: "ready" });
    expect(onReady).toHaveBeenCalledTimes(turns);
  });
});

describe("the install answer", () => {
  afterEach(() => {
    delete window.__VELMORRA_BRIDGE__;
  });

  it.each([
    ["a cable kept for the next start", null, false],
    ["one the audio server loses at its next start", { lastsUntilServerRestart: true }, true],
    ["an answer of another shape", { lastsUntilServerRestart: "yes" }, false],
  ] as const)("%s", async (_name, answer, lastsUntilRestart) => {
    window.__VELMORRA_BRIDGE__ = { invoke: () => Promise.resolve(answer) } as unknown as VelmorraBridge;
    await expect(installVbCable()).resolves.toEqual({ lastsUntilRestart });
  });
});

describe("the cable's words", () => {
  const all = (texts: CableTexts) => [texts.banner, ...Object.values(texts.row).flatMap((r) => [r.text, r.button])];

  it("on Linux speak of Velmorra's own cable, not of another maker's driver or of Windows", () => {
    const linux = cableTexts("linux");
    for (const text of [...all(linux), cableInstalledText("ready", "linux")]) {
      expect(text).not.toMatch(/VB-Cable|VB-Audio Software|driver|Windows/);
    }
    expect(linux.fromMaker).toBe(false);
  });

  it("on Windows stay those of the maker's cable", () => {
    const windows = cableTexts("windows");
    expect(windows.banner).toBe(
      "Velmorra needs VB-Cable (by VB-Audio Software) to route transformed audio into Discord, Steam, and OBS. One click installs it.",
    );
    expect(Object.values(windows.row).map((r) => [r.status, r.button])).toEqual([
      ["Ready", "Reinstall virtual audio device"],
      ["Needs reboot", "Reinstall (or restart Windows)"],
      ["Not installed", "Install virtual audio device"],
    ]);
    expect(cableInstalledText("needs_reboot", "windows")).toBe(windows.row.needs_reboot.text);
    expect(windows.fromMaker).toBe(true);
  });
});
