import { describe, expect, it } from "vitest";
import {
  CHUNK_PRESETS,
  chunkTier,
  chunkTierTag,
  chunkWord,
  effectiveChunkMs,
  isGamingZone,
} from "../../src/console/chunkSize";
import { listenInCandidate } from "../../src/console/listenIn";
import { PREVIEW_DEVICES } from "../../src/engine/previewDevices";
import type { AudioDeviceInfo } from "../../src/engine/types";

describe("chunk size", () => {
  // setting, effective, word, tier tag, gaming zone
  const cases: Array<[number, number, string, string, boolean]> = [
    [0, 480, "Balanced", "Balanced", false],
    [240, 240, "Low latency", "Fast", false],
    [300, 300, "Low latency", "Fast", false],
    [400, 400, "Balanced", "Balanced", false],
    [600, 600, "Headroom", "Headroom", false],
    [799, 799, "Headroom", "Headroom", false],
    [800, 800, "Gaming", "Gaming", true],
    [1024, 1024, "Gaming", "Gaming", true],
    [1199, 1199, "Gaming", "Gaming", true],
    [1200, 1200, "Gaming", "Max stability", true],
    [1500, 1500, "Gaming", "Max stability", true],
  ];
  it.each(cases)("%i ms", (setting, effective, word, tag, gaming) => {
    const ms = effectiveChunkMs(setting);
    expect(ms).toBe(effective);
    expect(chunkWord(ms)).toBe(word);
    expect(chunkTierTag(ms)).toBe(tag);
    expect(isGamingZone(ms)).toBe(gaming);
  });

  it("lists the presets in order with the default first", () => {
    expect(CHUNK_PRESETS.map((p) => p.ms)).toEqual([0, 240, 300, 400, 480, 600, 800, 1024, 1500]);
    expect(CHUNK_PRESETS[0]).toEqual({ ms: 0, label: "Default (480 ms)", hint: "Recommended for most users" });
    expect(chunkTier(effectiveChunkMs(0))).toBe("balanced");
  });
});

describe("Listen In candidate", () => {
  const out = (id: string, isDefault = false): AudioDeviceInfo => ({
    id,
    label: id.toUpperCase(),
    direction: "output",
    origin: "physical",
    isDefault,
    channels: 2,
    sampleRate: 48000,
  });
  const outputs = PREVIEW_DEVICES.filter((d) => d.direction === "output");

  it("is the default output unless it is the stored output, then the first other output", () => {
    expect(listenInCandidate(outputs, "out_vbcable")?.label).toBe("Default Speakers");
    expect(listenInCandidate(outputs, "out_default")?.label).toBe("Headphones (Arctis Nova Pro)");
    expect(listenInCandidate([out("a"), out("b", true), out("c")], "a")?.id).toBe("b");
    expect(listenInCandidate([out("a"), out("b"), out("c", true)], "c")?.id).toBe("a");
  });

  it("is none when the stored output is the only output", () => {
    expect(listenInCandidate([out("only", true)], "only")).toBeNull();
    expect(listenInCandidate([], "")).toBeNull();
  });
});
