import { beforeEach, describe, expect, it } from "vitest";
import { KEYS } from "../../src/storage/storage";
import { browseVoices, filterCounts, inHeldOrder, sortVoices, voiceCountText } from "../../src/voices/browse";
import { healReason, isDownloadCandidate, knownVoices } from "../../src/voices/known";
import { builtInVoices, readLibrary, withTuning, withoutRecord, type VoiceRecord } from "../../src/voices/library";
import { readFavoriteIds, toggleFavoriteId, withRecent } from "../../src/voices/selection";

beforeEach(() => localStorage.clear());

const stored = () => JSON.parse(localStorage.getItem(KEYS.voiceMods)!) as VoiceRecord[];
const voice = (id: string, extra: Partial<VoiceRecord> = {}): VoiceRecord => ({
  ...builtInVoices()[0],
  id,
  name: id,
  bundled: false,
  ...extra,
});

describe("library load", () => {
  it("appends missing built-in records in built-in order and writes the library back", () => {
    const mine = { id: "vm_abc", name: "Mine", modelType: "RVC", modelPath: "/m.onnx" };
    localStorage.setItem(KEYS.voiceMods, JSON.stringify([builtInVoices()[3], mine]));
    const ids = readLibrary().map((v) => v.id);
    const rest = builtInVoices()
      .map((v) => v.id)
      .filter((id) => id !== "reginald");
    expect(ids).toEqual(["reginald", "vm_abc", ...rest]);
    expect(stored().map((v) => v.id)).toEqual(ids);
  });

  it("a record without tuning values reads as 12 st, 0.75 and 0 dB; present values stay", () => {
    localStorage.setItem(
      KEYS.voiceMods,
      JSON.stringify([
        { id: "vm_a", name: "A" },
        { id: "vm_b", name: "B", pitchSemitones: "3", indexRate: null, outputVolumeDb: -4 },
        { id: "vm_c", name: "C", pitchSemitones: -5, indexRate: 0.2 },
      ]),
    );
    const [a, b, c] = readLibrary();
    expect([a.pitchSemitones, a.indexRate, a.outputVolumeDb]).toEqual([12, 0.75, 0]);
    expect([b.pitchSemitones, b.indexRate, b.outputVolumeDb]).toEqual([12, 0.75, -4]);
    expect([c.pitchSemitones, c.indexRate, c.outputVolumeDb]).toEqual([-5, 0.2, 0]);
    expect(stored()[0].pitchSemitones).toBe(12);
  });

  it("drops elements that are not voice records and gives odd fields safe values", () => {
    localStorage.setItem(KEYS.voiceMods, JSON.stringify([7, null, { id: 3 }, { id: "vm_x", name: "X", category: 5 }]));
    const lib = readLibrary();
    expect(lib[0]).toMatchObject({ id: "vm_x", category: "", enabled: true, favorite: false, bundled: false });
    expect(lib).toHaveLength(1 + builtInVoices().length);
  });

  it("tuning updates touch only the given fields; removal keeps built-in records", () => {
    const lib = [voice("vm_a"), voice("vex", { bundled: true })];
    expect(withTuning(lib, "vm_a", { indexRate: 0.1 })[0]).toMatchObject({ indexRate: 0.1, pitchSemitones: 0 });
    expect(withTuning(lib, "nope", { indexRate: 0.1 })).toEqual(lib);
    expect(withoutRecord(lib, "vm_a").map((v) => v.id)).toEqual(["vex"]);
    expect(withoutRecord(lib, "vex").map((v) => v.id)).toEqual(["vm_a", "vex"]);
  });
});

describe("favourites and recent voices", () => {
  it("seeds the favourites once from the records' flags when the key is absent", () => {
    const lib = [voice("a", { favorite: true }), voice("b")];
    expect(readFavoriteIds(lib)).toEqual(["a"]);
    expect(localStorage.getItem(KEYS.favoriteVoiceIds)).toBe('["a"]');
    localStorage.setItem(KEYS.favoriteVoiceIds, '["b", 4, null]');
    expect(readFavoriteIds(lib)).toEqual(["b"]);
    localStorage.setItem(KEYS.favoriteVoiceIds, '{"a":1}');
    expect(readFavoriteIds(lib)).toEqual([]);
    // unreadable is not absent: it reads as empty and is not reseeded
    localStorage.setItem(KEYS.favoriteVoiceIds, "[not json");
    expect(readFavoriteIds(lib)).toEqual([]);
    expect(localStorage.getItem(KEYS.favoriteVoiceIds)).toBe("[not json");
  });

  it("toggling adds and removes one id", () => {
    expect(toggleFavoriteId(["a"], "b")).toEqual(["a", "b"]);
    expect(toggleFavoriteId(["a", "b"], "a")).toEqual(["b"]);
  });

  it("recent voices keep five, most recent first, each once", () => {
    const five = ["e", "d", "c", "b", "a"];
    expect(withRecent(five, "f")).toEqual(["f", "e", "d", "c", "b"]);
    expect(withRecent(five, "c")).toEqual(["c", "e", "d", "b", "a"]);
  });
});

describe("grid filters, sort and search", () => {
  const voices = knownVoices(
    [
      voice("vm_new", { name: "zeta", createdAt: 500, category: "Custom" }),
      voice("robot", { name: "Robot", bundled: true, category: "Effect", description: "metallic" }),
      voice("off", { name: "Alpha", bundled: true, enabled: false }),
      voice("beta", { name: "beta", bundled: true, createdAt: 0 }),
    ],
    [],
    ["robot"],
  );

  it("counts and filters", () => {
    expect(filterCounts(voices)).toEqual({ all: 4, starter: 3, favorites: 1 });
    expect(browseVoices(voices, "favorites", "recommended", "").map((v) => v.id)).toEqual(["robot"]);
    expect(browseVoices(voices, "starter", "name-asc", "").map((v) => v.id)).toEqual(["off", "beta", "robot"]);
    expect(voiceCountText(1)).toBe("1 voice");
    expect(voiceCountText(15)).toBe("15 voices");
  });

  it.each([
    ["recommended", ["robot", "beta", "vm_new", "off"]],
    ["name-asc", ["off", "beta", "robot", "vm_new"]],
    ["name-desc", ["vm_new", "robot", "beta", "off"]],
    ["recent", ["vm_new", "off", "beta", "robot"]],
  ] as const)("sort %s", (sort, ids) => {
    expect(sortVoices(voices, sort).map((v) => v.id)).toEqual(ids);
  });

  it("a held order keeps every tile in place after a star; new tiles follow, unknown ones go", () => {
    const held = browseVoices(voices, "favorites", "recommended", "").map((v) => v.id); // ["robot"]
    const unstarred = knownVoices(voices, [], []);
    const fresh = browseVoices(unstarred, "favorites", "recommended", "");
    expect(fresh).toEqual([]);
    const kept = inHeldOrder(held, fresh, unstarred);
    expect(kept.map((v) => [v.id, v.favorite])).toEqual([["robot", false]]);

    const all = browseVoices(voices, "all", "recommended", "").map((v) => v.id);
    const starredBeta = knownVoices(voices, [], ["robot", "beta"]);
    const resorted = browseVoices(starredBeta, "all", "recommended", "");
    expect(resorted.map((v) => v.id)).not.toEqual(all);
    expect(inHeldOrder(all, resorted, starredBeta).map((v) => v.id)).toEqual(all);
    const withNew = [...starredBeta, voice("vm_more", { name: "More" })];
    expect(
      inHeldOrder(["gone", ...all], browseVoices(withNew, "all", "recommended", ""), withNew).map((v) => v.id),
    ).toEqual([...all, "vm_more"]);
  });

  it("searches name, category and description, trimmed and case-blind", () => {
    expect(browseVoices(voices, "all", "name-asc", "  METAL ").map((v) => v.id)).toEqual(["robot"]);
    expect(browseVoices(voices, "all", "name-asc", "custom").map((v) => v.id)).toEqual(["vm_new"]);
    expect(browseVoices(voices, "all", "name-asc", "nothing here")).toEqual([]);
  });
});

describe("heal check and download candidates", () => {
  const known = [voice("a"), voice("b", { enabled: false })];
  it.each([
    [null, ["a"], null],
    ["a", ["a"], null],
    ["gone", ["a"], "mod-not-found"],
    ["b", ["a", "b"], "mod-disabled"],
    ["a", [], "not-runnable"],
  ] as const)("selection %s with runnable %j: %s", (selected, runnable, reason) => {
    expect(healReason(selected, known, runnable)).toBe(reason);
  });

  it("a premium voice the engine cannot run is a download candidate; nothing is before the first answer", () => {
    const premium = [voice("p1")];
    expect(isDownloadCandidate(premium[0], premium, ["a"])).toBe(true);
    expect(isDownloadCandidate(premium[0], premium, ["p1"])).toBe(false);
    expect(isDownloadCandidate(premium[0], premium, null)).toBe(false);
    expect(isDownloadCandidate(known[0], premium, [])).toBe(false);
  });
});
