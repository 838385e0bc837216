import { beforeEach, describe, expect, it } from "vitest";
import { OLD_LIBRARY_KEYS, migrateLibraryKey } from "../../src/storage/library";
import { KEYS } from "../../src/storage/storage";
import { builtInVoices, readLibrary } from "../../src/voices/library";

beforeEach(() => localStorage.clear());

const [V4, V3, V2, V1] = OLD_LIBRARY_KEYS;
const lib = (id: string) => JSON.stringify([{ id, name: id }]);

describe("library key migration", () => {
  // stored keys before, expected library value after (null: absent), old keys left afterwards
  const cases: Array<[string, Record<string, string>, string | null, string[]]> = [
    ["nothing stored", {}, null, []],
    ["only v1", { [V1]: lib("one") }, lib("one"), []],
    ["v4 wins over older keys", { [V4]: lib("four"), [V3]: lib("three"), [V1]: lib("one") }, lib("four"), []],
    ["an unparsable v4 is skipped", { [V4]: "{oops", [V2]: lib("two") }, lib("two"), []],
    ["a v3 that holds an object is skipped", { [V3]: '{"id":"x"}', [V2]: lib("two") }, lib("two"), []],
    ["no old key holds an array: old keys are still removed", { [V3]: '"text"', [V1]: "5" }, null, []],
    [
      "current key holds an array: nothing moves",
      { [KEYS.voiceMods]: lib("now"), [V4]: lib("four") },
      lib("now"),
      [V4],
    ],
    ["current key holds no array: replaced", { [KEYS.voiceMods]: '{"a":1}', [V2]: lib("two") }, lib("two"), []],
    ["current key unparsable: replaced", { [KEYS.voiceMods]: "][", [V1]: lib("one") }, lib("one"), []],
  ];

  it.each(cases)("%s", (_name, before, expected, oldLeft) => {
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);
    migrateLibraryKey();
    const after = localStorage.getItem(KEYS.voiceMods);
    expect(after).toBe(expected);
    expect(OLD_LIBRARY_KEYS.filter((k) => localStorage.getItem(k) !== null)).toEqual(oldLeft);
  });

  it("the library reads the migrated records, else the built-in ones", () => {
    localStorage.setItem(V2, lib("old-voice"));
    expect(readLibrary().map((v) => v.id)).toEqual(["old-voice", ...builtInVoices().map((v) => v.id)]);
    localStorage.clear();
    expect(readLibrary()).toEqual(builtInVoices());
    expect(JSON.parse(localStorage.getItem(KEYS.voiceMods)!)).toHaveLength(15);
  });
});
