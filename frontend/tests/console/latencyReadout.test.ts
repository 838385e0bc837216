import { describe, expect, it } from "vitest";
import { latencyReadout } from "../../src/console/latencyReadout";

describe("latency readout", () => {
  it.each([
    [false, 0, "—", "engine offline"],
    [false, 42, "—", "engine offline"],
    [true, 0, "—", ""],
    [true, 23.6, "24 ms", "optimal"],
    [true, 109.4, "109 ms", "optimal"],
    [true, 110, "110 ms", "acceptable"],
    [true, 159.9, "160 ms", "acceptable"],
    [true, 160, "160 ms", "elevated"],
  ])("running %s at %s ms shows %s %s", (running, ms, value, word) => {
    expect(latencyReadout(running, ms)).toEqual({ value, word });
  });
});
