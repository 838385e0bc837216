import { afterEach, describe, expect, it, vi } from "vitest";
import {
  audioSystemName,
  generateShortcutSign,
  hasDirectMl,
  platformName,
  runningPlatform,
} from "../../src/app/platform";
import { accelerationChoices, accelerationNote } from "../../src/settings/acceleration";

afterEach(() => vi.unstubAllGlobals());

describe("platform words", () => {
  it.each([
    ["Linux x86_64", "linux"],
    ["Win32", "windows"],
    ["MacIntel", "mac"],
    ["", "windows"],
  ] as const)("navigator.platform %j is %s", (platform, expected) => {
    vi.stubGlobal("navigator", { platform });
    expect(runningPlatform()).toBe(expected);
  });

  it("Linux names its own things; Windows keeps the usual texts", () => {
    expect([generateShortcutSign("linux"), generateShortcutSign("windows")]).toEqual(["Ctrl+↵", "⌘↵"]);
    expect([platformName("linux"), platformName("windows")]).toEqual(["Linux", "Windows"]);
    // the server's own report wins; without one, the platform's usual audio system
    expect(audioSystemName("PipeWire", "linux")).toBe("PipeWire");
    expect(audioSystemName(null, "linux")).toBe("PulseAudio");
    expect(audioSystemName(null, "windows")).toBe("WASAPI");
    expect([hasDirectMl("linux"), hasDirectMl("windows")]).toEqual([false, true]);
  });

  it("no DirectML choice where it cannot exist, unless it is the stored one", () => {
    const modes = (directMl: boolean, mode: number) => accelerationChoices(directMl, mode).map((c) => c.mode);
    expect(modes(true, 0)).toEqual([0, 1, 2]);
    expect(modes(false, 0)).toEqual([0, 2]);
    expect(modes(false, 1)).toEqual([0, 1, 2]);
    expect(accelerationNote(2, false, false)).toBe(
      "CPU mode adds noticeable latency on AI character voices — only use if GPU acceleration is misbehaving.",
    );
    expect(accelerationNote(2, false, true)).toBe(
      "CPU mode adds noticeable latency on AI character voices — only use if DirectML is misbehaving.",
    );
  });
});
