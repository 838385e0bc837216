import { describe, expect, it } from "vitest";
import { captureKey, displayAccelerator, keyName, type KeyPress } from "../../src/hotkeys/accelerator";

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const nobody = () => null;

describe("key names by physical key", () => {
  it.each([
    ["KeyK", "K"],
    ["Digit7", "7"],
    ["Numpad5", "Num5"],
    ["F9", "F9"],
    ["F24", "F24"],
    ["ArrowLeft", "Left"],
    ["PageDown", "PageDown"],
    ["Backslash", "\\"],
    ["Backquote", "`"],
    ["Quote", "'"],
    ["F25", null],
    ["CapsLock", null],
    ["NumpadAdd", null],
  ])("%s -> %s", (code, name) => expect(keyName(code)).toBe(name));
});

describe("capturing a combination", () => {
  it("a letter alone warns with the Ctrl example and keeps capturing", () => {
    const out = captureKey(press("KeyK"), nobody, false);
    expect(out).toEqual({
      kind: "warn",
      text:
        '"K" needs a modifier — on its own it would be captured globally and you couldn\'t type it anywhere. ' +
        "Add Ctrl, Shift, or Alt (e.g. Ctrl+K). Tip: F-keys, the numpad, and keys like Insert/Home/End work on their own.",
    });
  });

  it.each<[KeyPress, string]>([
    [press("KeyK", { ctrlKey: true }), "CmdOrCtrl+K"],
    [press("KeyK", { metaKey: true }), "CmdOrCtrl+K"],
    [press("KeyM", { ctrlKey: true, shiftKey: true }), "CmdOrCtrl+Shift+M"],
    [press("Digit1", { altKey: true, shiftKey: true, ctrlKey: true }), "CmdOrCtrl+Alt+Shift+1"],
    [press("F9"), "F9"],
    [press("Numpad5"), "Num5"],
    [press("Insert"), "Insert"],
    [press("ArrowUp"), "Up"],
    [press("Space", { shiftKey: true }), "Shift+Space"],
  ])("binds %j as %s", (p, accelerator) => expect(captureKey(p, nobody, false)).toEqual({ kind: "bind", accelerator }));

  it("Escape cancels unless Ctrl, Alt or Command is held", () => {
    expect(captureKey(press("Escape"), nobody)).toEqual({ kind: "cancel" });
    expect(captureKey(press("Escape", { shiftKey: true }), nobody)).toEqual({ kind: "cancel" });
    expect(captureKey(press("Escape", { ctrlKey: true }), nobody)).toEqual({
      kind: "bind",
      accelerator: "CmdOrCtrl+Escape",
    });
  });

  it("modifiers alone show the partial; unbindable keys are ignored", () => {
    expect(captureKey(press("ShiftLeft", { shiftKey: true, ctrlKey: true, key: "Shift" }), nobody, false)).toEqual({
      kind: "partial",
      text: "Ctrl+⇧+…",
    });
    expect(captureKey(press("CapsLock"), nobody)).toEqual({ kind: "ignore" });
    expect(captureKey(press("ShiftLeft", { key: "Shift" }), nobody)).toEqual({ kind: "ignore" });
  });

  it("a combination bound to another action warns with its display form and label", () => {
    const owner = (acc: string) => (acc === "CmdOrCtrl+Shift+M" ? "Listen-In on / off" : null);
    expect(captureKey(press("KeyM", { ctrlKey: true, shiftKey: true }), owner, false)).toEqual({
      kind: "warn",
      text: 'Ctrl + ⇧ + M is already bound to "Listen-In on / off". Clear that one first or pick a different combo.',
    });
  });

  it("shows accelerators with Mac signs on a Mac", () => {
    expect(displayAccelerator("CmdOrCtrl+Alt+Shift+F9", false)).toBe("Ctrl + Alt + ⇧ + F9");
    expect(displayAccelerator("CmdOrCtrl+Alt+Shift+F9", true)).toBe("⌘ + ⌥ + ⇧ + F9");
  });
});
