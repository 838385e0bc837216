import { describe, expect, it } from "vitest";
import {
  PEAK_HOLD_MS,
  PeakHold,
  gateFromKey,
  gateFromPointer,
  gateTooltip,
  gateValueText,
  gatedSegments,
  levelToPosition,
  litSegments,
  meterReadout,
  peakIndex,
  segmentBand,
} from "../../src/console/meter";

describe("level to meter segments", () => {
  // linear level, lit segments, readout (engine running)
  const cases: Array<[string, unknown, number, string]> = [
    ["silence", 0, 0, "-∞"],
    ["negative", -0.5, 0, "-∞"],
    ["not a number", Number.NaN, 0, "-∞"],
    ["infinite", Number.POSITIVE_INFINITY, 0, "-∞"],
    ["not a number at all", "0.5", 0, "-∞"],
    ["-60 dBFS is the bottom", 0.001, 0, "-∞"],
    ["just above the bottom", 0.00102, 1, "-59.8"],
    ["-30 dBFS", 10 ** (-30 / 20), 16, "-30.0"],
    ["-6 dBFS", 10 ** (-6 / 20), 29, "-6.0"],
    ["full scale", 1, 32, "0.0"],
    ["above full scale", 4, 32, "0.0"],
  ];
  it.each(cases)("%s", (_name, level, lit, readout) => {
    const p = levelToPosition(level);
    expect(litSegments(true, p)).toBe(lit);
    expect(meterReadout(true, p)).toBe(readout);
  });

  it("shows nothing while the engine is not running, whatever the level", () => {
    expect(litSegments(false, 1)).toBe(0);
    expect(meterReadout(false, 0.5)).toBe("-∞");
  });

  it("a position at the silence threshold is silent", () => {
    expect(litSegments(true, 0.0008)).toBe(0);
    expect(peakIndex(0.0008)).toBeNull();
    expect(litSegments(true, 0.0009)).toBe(1);
    expect(peakIndex(1)).toBe(31);
  });

  it("colours segments 0-22 low, 23-28 middle, 29-31 high", () => {
    const bands = Array.from({ length: 32 }, (_, i) => segmentBand(i));
    expect(bands.lastIndexOf("low")).toBe(22);
    expect(bands.indexOf("mid")).toBe(23);
    expect(bands.lastIndexOf("mid")).toBe(28);
    expect(bands.indexOf("high")).toBe(29);
  });
});

describe("peak hold", () => {
  it("holds a loud peak 1400 ms, then falls one segment per reading until it meets the level", () => {
    let now = 0;
    const hold = new PeakHold(() => now);
    const loud = 28.5 / 32; // segment 28
    const quiet = 24.5 / 32; // segment 24
    expect(hold.update(loud)).toBe(28);
    for (now = 50; now < PEAK_HOLD_MS; now += 50) expect(hold.update(quiet)).toBe(28);
    now = PEAK_HOLD_MS;
    const falls = [];
    for (let i = 0; i < 6; i++, now += 50) falls.push(hold.update(quiet));
    expect(falls).toEqual([27, 26, 25, 24, 24, 24]);
  });

  it("a higher level restarts the hold; silence lets the held peak fall to nothing", () => {
    let now = 0;
    const hold = new PeakHold(() => now);
    hold.update(10.5 / 32);
    now = 1000;
    expect(hold.update(12.5 / 32)).toBe(12);
    now = 2000; // 1000 ms after the new hold began: still held
    expect(hold.update(0)).toBe(12);
    now = 2400;
    expect(hold.update(0)).toBe(11);
    hold.clear();
    expect(hold.index).toBeNull();
    const drained = new PeakHold(() => now);
    drained.update(0.5 / 32); // segment 0
    now += PEAK_HOLD_MS;
    expect(drained.update(0)).toBeNull();
  });
});

describe("gate lines", () => {
  it.each([
    [0, null],
    [0.049, null],
    [0.05, -57],
    [0.5, -30],
    [1, 0],
    [1.3, 0],
  ])("a press at %f of the bar gives %s", (f, db) => {
    expect(gateFromPointer(f)).toBe(db);
  });

  it.each([
    [null, "ArrowRight", -59],
    [null, "ArrowUp", -59],
    [null, "ArrowLeft", -60],
    [-30, "ArrowDown", -31],
    [-0.5, "ArrowUp", 0],
    [-59.5, "ArrowLeft", -60],
    [-30, "Home", -60],
    [-30, "End", 0],
    [-30, "Backspace", null],
    [-30, "Delete", null],
    [-30, "a", undefined],
    [-100, "ArrowUp", -99],
  ])("from %s, %s gives %s", (current, key, next) => {
    expect(gateFromKey(current, key)).toBe(next);
  });

  it("dims the segments left of the gate; a stored value below the scale stands at the left end", () => {
    expect(gatedSegments(null)).toBe(0);
    expect(gatedSegments(-30)).toBe(16);
    expect(gatedSegments(-100)).toBe(0);
    expect(gatedSegments(0)).toBe(32);
  });

  it("texts for set and off", () => {
    expect(gateValueText(-30)).toBe("-30.0 dBFS");
    expect(gateValueText(null)).toBe("off");
    expect(gateTooltip(-12.5)).toBe("Gate threshold: -12.5 dBFS — drag to set, drag to far left to disable");
    expect(gateTooltip(null)).toBe("Gate off — click or drag on the meter to enable");
  });
});
