import { describe, expect, it } from "vitest";
import { focusOrder, pickerGroups } from "../../src/components/VoicePicker";
import { builtInVoices } from "../../src/voices/library";
import { knownVoices } from "../../src/voices/known";

const known = knownVoices(builtInVoices(), [], ["galley", "vex", "reginald"]);
const names = (groups: ReturnType<typeof pickerGroups>) =>
  groups.map((g) => [g.title, g.voices.map((v) => v.id)] as const);

describe("voice picker rows", () => {
  it("lists recent voices that are known, then favourites, both without the selected voice", () => {
    const groups = pickerGroups(known, ["vex", "gone", "mika", "galley"], "vex", "");
    expect(names(groups)).toEqual([
      ["Recent", ["mika", "galley"]],
      ["Favorites", ["reginald", "galley"]],
    ]);
  });

  it("a query gives one Results group matched like the grid, the selected voice included", () => {
    expect(names(pickerGroups(known, ["mika"], "vex", "  OTHERWORLDLY "))).toEqual([["Results", ["vex"]]]);
  });

  it("the focus mark moves through runnable rows, each voice once", () => {
    const groups = pickerGroups(known, ["mika", "galley"], "vex", "");
    const order = focusOrder(groups, (id) => id !== "mika");
    expect(order.map((v) => v.id)).toEqual(["galley", "reginald"]);
  });
});
