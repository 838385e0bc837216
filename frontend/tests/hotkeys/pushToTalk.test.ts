import { beforeEach, describe, expect, it } from "vitest";
import { HOTKEYS_CHANGED, raise } from "../../src/app/windowEvents";
import { followPttBinding, pttState, pttText } from "../../src/hotkeys/pushToTalk";

beforeEach(() => localStorage.clear());

describe("push-to-talk as the Console shows it", () => {
  it.each([
    [false, "F9", false, null],
    [
      true,
      null,
      false,
      "Push-to-talk is on, but no key is bound: the output stays silent until you bind one in Settings → Hotkeys.",
    ],
    [true, "F9", false, "Push-to-talk: hold F9 to talk — the output is silent"],
    [true, "CmdOrCtrl+Shift+Space", true, "Push-to-talk: Ctrl + ⇧ + Space held — you are on the air"],
  ] as const)("mode %s, key %s, held %s", (enabled, key, held, text) => {
    expect(pttText(pttState(enabled, key, held))).toBe(text);
  });

  it("follows the binding as the editor changes it", () => {
    const seen: Array<string | null> = [];
    const stop = followPttBinding((k) => seen.push(k));
    localStorage.setItem("velmorra.hotkeys.v1", JSON.stringify({ bindings: { "ptt.hold": "F8" } }));
    raise(HOTKEYS_CHANGED);
    localStorage.setItem("velmorra.hotkeys.v1", JSON.stringify({ bindings: {} }));
    raise(HOTKEYS_CHANGED);
    stop();
    raise(HOTKEYS_CHANGED);
    expect(seen).toEqual(["F8", null]);
  });
});
