import { beforeEach, describe, expect, it } from "vitest";
import { KEYS } from "../../src/storage/storage";
import { defaultTuning, readTuning, sanitizeTuning, updateTuning, type EngineTuning } from "../../src/storage/tuning";

beforeEach(() => localStorage.clear());

const base = (): Record<string, unknown> => ({ ...defaultTuning(), chunkSizeMs: 480, noiseSuppressionLevel: 2 });

describe("engine tuning checks", () => {
  // field, stored value, value read back
  const cases: Array<[keyof EngineTuning, unknown, unknown]> = [
    ["chunkSizeMs", 240, 240],
    ["chunkSizeMs", 0, 0],
    ["chunkSizeMs", 100, 100], // any number: the engine judges the range
    ["chunkSizeMs", "480", 0],
    ["chunkSizeMs", null, 0],
    ["vad", { enabled: false, threshold: 0.2 }, { enabled: false, threshold: 0.2 }],
    ["vad", { enabled: "no", threshold: 0.2 }, { enabled: true, threshold: 0.2 }],
    ["vad", { enabled: false, threshold: "0.2" }, { enabled: false, threshold: 0.5 }],
    ["vad", { enabled: false }, { enabled: false, threshold: 0.5 }],
    ["vad", [true, 0.3], { enabled: true, threshold: 0.5 }],
    ["vad", null, { enabled: true, threshold: 0.5 }],
    ["noiseSuppressionLevel", 0, 0],
    ["noiseSuppressionLevel", 2, 2],
    ["noiseSuppressionLevel", 3, 1],
    ["noiseSuppressionLevel", 1.5, 1],
    ["noiseSuppressionLevel", -1, 1],
    ["noiseSuppressionLevel", "2", 1],
    ["inputGateDb", -45.5, -45.5],
    ["inputGateDb", 0, 0],
    ["inputGateDb", -120, -120],
    ["inputGateDb", -130, null],
    ["inputGateDb", 3, null],
    ["inputGateDb", "-40", null],
    ["inputGateDb", null, null],
    ["outputGateDb", -60, -60],
    ["outputGateDb", -120.5, null],
    ["outputGateDb", 0.1, null],
    ["pttEnabled", true, true],
    ["pttEnabled", 1, false],
    ["pttEnabled", "true", false],
    ["autoAdjustEnabled", false, false],
    ["autoAdjustEnabled", 0, true],
    ["autoAdjustEnabled", null, true],
    ["accelerationMode", 2, 2],
    ["accelerationMode", 7, 0],
    ["accelerationMode", 1.2, 0],
  ];

  it.each(cases)("%s stored as %j reads as %j", (field, stored, expected) => {
    const record = { ...base(), [field]: stored };
    const read = sanitizeTuning(record);
    expect(read[field]).toEqual(expected);
    // the other fields keep their stored values
    for (const other of Object.keys(defaultTuning()) as Array<keyof EngineTuning>) {
      if (other !== field) expect(read[other]).toEqual(base()[other]);
    }
  });

  it("an absent field reads as its default", () => {
    const { inputGateDb: _gone, ...rest } = { ...base(), inputGateDb: -20 };
    expect(sanitizeTuning(rest).inputGateDb).toBeNull();
  });

  it.each([["not json"], ["[]"], ["null"], ["42"], ['"text"']])("record %s reads as all defaults", (raw) => {
    localStorage.setItem(KEYS.engineTuning, raw);
    expect(readTuning()).toEqual(defaultTuning());
    expect(localStorage.getItem(KEYS.engineTuning)).toBe(raw); // a bad record is not overwritten by a read
  });

  it("writes the defaults on first use and keeps field order", () => {
    expect(readTuning()).toEqual(defaultTuning());
    expect(Object.keys(JSON.parse(localStorage.getItem(KEYS.engineTuning)!))).toEqual([
      "chunkSizeMs",
      "vad",
      "noiseSuppressionLevel",
      "inputGateDb",
      "outputGateDb",
      "pttEnabled",
      "autoAdjustEnabled",
      "accelerationMode",
    ]);
  });

  it("an update replaces one field and writes the whole checked record", () => {
    localStorage.setItem(KEYS.engineTuning, JSON.stringify({ ...base(), noiseSuppressionLevel: 9 }));
    updateTuning("inputGateDb", -30);
    const stored = JSON.parse(localStorage.getItem(KEYS.engineTuning)!);
    expect(stored).toEqual({ ...base(), noiseSuppressionLevel: 1, inputGateDb: -30 });
  });
});
