import { describe, expect, it } from "vitest";
import { coverHues, coverImageUrl, fnv1a32 } from "../../src/components/coverArt";

describe("cover art", () => {
  it.each([
    ["", 0x811c9dc5],
    ["a", 0xe40c292c],
    ["foobar", 0xbf9cf968],
  ])("FNV-1a of %j", (text, hash) => {
    expect(fnv1a32(text)).toBe(hash);
  });

  it("hashes UTF-16 code units, not bytes", () => {
    // one code unit 0x00e9: xor then multiply once
    expect(fnv1a32("é")).toBe(Math.imul(0x811c9dc5 ^ 0xe9, 0x01000193) >>> 0);
  });

  it("derives both hues from the hash and keeps hue A out of 90..145", () => {
    for (const id of ["vex", "mika", "galley", "", "vm_abc123_lx2", "mic_podcast"]) {
      const hash = fnv1a32(id || "Velmorra-default");
      let a = hash % 360;
      if (a >= 90 && a <= 145) a = (a + 80) % 360;
      expect(coverHues(id)).toEqual({ hueA: a, hueB: (a + 60 + ((hash >>> 8) % 80)) % 360 });
      expect(coverHues(id).hueA < 90 || coverHues(id).hueA > 145).toBe(true);
    }
    expect(coverHues("")).toEqual(coverHues("Velmorra-default"));
  });

  it("finds the cover image under the configured base without a double slash", () => {
    expect(coverImageUrl("vex")).toMatch(/[^/]\/vex\.png$/);
  });
});
