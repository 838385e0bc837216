import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  readHotkeysRaw,
  readInputDeviceId,
  readRecentModIds,
  readSelectedModId,
  readView,
  readWizardComplete,
} from "../../src/storage/keys";
import { KEYS, writeRaw } from "../../src/storage/storage";

beforeEach(() => localStorage.clear());

describe("stored values", () => {
  const cases: Array<[string, string, () => unknown, string | null, unknown]> = [
    ["view default", KEYS.view, readView, null, "dashboard"],
    ["view kept", KEYS.view, readView, '"clips"', "clips"],
    ["unknown view", KEYS.view, readView, '"studio"', "dashboard"],
    ["view not json", KEYS.view, readView, "settings", "dashboard"],
    ["input default", KEYS.input, readInputDeviceId, null, ""],
    ["input kept", KEYS.input, readInputDeviceId, '"wasapi:x"', "wasapi:x"],
    ["input not text", KEYS.input, readInputDeviceId, "12", ""],
    ["selection default", KEYS.selectedMod, readSelectedModId, null, null],
    ["selection kept", KEYS.selectedMod, readSelectedModId, '"vex"', "vex"],
    ["selection not text", KEYS.selectedMod, readSelectedModId, "[1]", null],
    [
      "recent cut to five, non-text dropped",
      KEYS.recentMods,
      readRecentModIds,
      '["a",1,"b","c","d","e","f"]',
      ["a", "b", "c", "d", "e"],
    ],
    ["recent not an array", KEYS.recentMods, readRecentModIds, '{"a":1}', []],
    ["hotkeys default", KEYS.hotkeys, readHotkeysRaw, null, { bindings: {} }],
    ["hotkeys without bindings", KEYS.hotkeys, readHotkeysRaw, '{"x":1}', { bindings: {} }],
  ];

  it.each(cases)("%s", (_name, key, read, stored, expected) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(read()).toEqual(expected);
  });

  it("writes the default on first use only", () => {
    readView();
    expect(localStorage.getItem(KEYS.view)).toBe('"dashboard"');
    localStorage.setItem(KEYS.input, "garbage");
    readInputDeviceId();
    expect(localStorage.getItem(KEYS.input)).toBe("garbage");
  });

  it("failing storage reads as defaults and writes are ignored", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(readView()).toBe("dashboard");
    expect(() => writeRaw(KEYS.view, '"clips"')).not.toThrow();
    // the tour must not trap a user whose storage is refused
    expect(readWizardComplete()).toBe(true);
  });
});
