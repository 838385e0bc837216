import { describe, expect, it } from "vitest";
import {
  catalogVoices,
  meanDownloadingPercent,
  orderedEntries,
  panelHeading,
  percentOf,
  premiumRecord,
  type DownloadEntry,
} from "../../src/premium/model";

const entry = (voiceId: string, status: DownloadEntry["status"], startedAt: number, percent = 0): DownloadEntry => ({
  voiceId,
  voiceName: voiceId,
  percent,
  status,
  errorMessage: status === "error" ? "x" : null,
  startedAt,
});

describe("premium voices", () => {
  it("a catalog voice as a record: category kept only when known, tuning from defaults else 0, 0.75 and 0", () => {
    expect(
      premiumRecord({
        id: "nyx",
        name: "Nyx",
        description: "d",
        category: "Vocal",
        defaults: { pitchSemitones: -2, indexRate: 0.5, outputVolumeDb: 3 },
      }),
    ).toEqual({
      id: "nyx",
      name: "Nyx",
      description: "d",
      category: "Vocal",
      enabled: true,
      favorite: false,
      modelType: "RVC",
      modelPath: "",
      indexPath: "",
      license: "built-in fictional preset",
      createdAt: 0,
      pitchSemitones: -2,
      indexRate: 0.5,
      outputVolumeDb: 3,
      bundled: false,
    });
    const plain = premiumRecord({ id: "orb", name: "Orb", category: "Space", defaults: { pitchSemitones: "high" } });
    expect([plain.category, plain.description, plain.pitchSemitones, plain.indexRate, plain.outputVolumeDb]).toEqual([
      "Character",
      "",
      0,
      0.75,
      0,
    ]);
  });

  it("catalog answers that are not a catalog give no voices", () => {
    expect(catalogVoices(null)).toEqual([]);
    expect(catalogVoices({ voices: [{ id: "a", name: "A" }, { name: "no id" }, 3] }).map((v) => v.id)).toEqual(["a"]);
  });

  it("panel order, heading and mean", () => {
    const entries = [
      entry("c1", "completed", 1),
      entry("e1", "error", 2),
      entry("d1", "downloading", 3, 40),
      entry("d2", "downloading", 5, 11),
      entry("c2", "completed", 9),
    ];
    expect(orderedEntries(entries).map((e) => e.voiceId)).toEqual(["d2", "d1", "e1", "c2", "c1"]);
    expect(panelHeading(entries)).toBe("2 downloads");
    expect(panelHeading([entry("d", "downloading", 1)])).toBe("1 download");
    expect(panelHeading([entry("e", "error", 1), entry("c", "completed", 1)])).toBe("1 failed");
    expect(panelHeading([entry("c", "completed", 1)])).toBe("1 complete");
    expect(meanDownloadingPercent(entries)).toBe(26); // (40 + 11) / 2 = 25.5
    expect(meanDownloadingPercent([entry("c", "completed", 1)])).toBeNull();
    expect([percentOf(5, 0), percentOf(1, 3), percentOf(7, 5)]).toEqual([0, 33, 100]);
  });
});
