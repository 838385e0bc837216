// Accelerator texts: what a key press binds, how a binding is shown, and the
// capture rules of the binding editor. Keys are named by their physical key.

export const MOD_CTRL = "CmdOrCtrl";

const PUNCTUATION: Record<string, string> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Minus: "-",
  Equal: "=",
  Backquote: "`",
};

const NAMED: Record<string, string> = {
  Space: "Space",
  Enter: "Enter",
  NumpadEnter: "Enter",
  Tab: "Tab",
  Escape: "Escape",
  Backspace: "Backspace",
  Delete: "Delete",
  Insert: "Insert",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
};

const NEEDS_MODIFIER_NAMED = new Set(["Space", "Enter", "Tab", "Backspace", "Delete"]);

/** The accelerator name of a physical key, or null when the key cannot be bound. */
export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Num${m[1]}`;
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  return PUNCTUATION[code] ?? NAMED[code] ?? null;
}

/** Letters, digits, the punctuation keys and the typing keys would steal typing if bound alone. */
export function needsModifier(name: string): boolean {
  if (/^[A-Z0-9]$/.test(name)) return true;
  if (Object.values(PUNCTUATION).includes(name)) return true;
  return NEEDS_MODIFIER_NAMED.has(name);
}

export interface KeyPress {
  code: string;
  key?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const MODIFIER_CODES = /^(Control|Meta|Alt|Shift|OS)(Left|Right)?$|^AltGraph$/;

function modifiersOf(press: KeyPress): string[] {
  const mods: string[] = [];
  if (press.ctrlKey || press.metaKey) mods.push(MOD_CTRL);
  if (press.altKey) mods.push("Alt");
  if (press.shiftKey) mods.push("Shift");
  return mods;
}

export const isMac = (): boolean => typeof navigator !== "undefined" && /Mac/i.test(navigator.platform ?? "");

function displayPart(part: string, mac: boolean): string {
  if (part === MOD_CTRL) return mac ? "⌘" : "Ctrl";
  if (part === "Alt") return mac ? "⌥" : "Alt";
  if (part === "Shift") return "⇧";
  return part;
}

/** "CmdOrCtrl+Shift+M" shown as "Ctrl + ⇧ + M" ("⌘ + ⇧ + M" on a Mac). */
export function displayAccelerator(accelerator: string, mac = isMac()): string {
  return accelerator
    .split("+")
    .map((p) => displayPart(p, mac))
    .join(" + ");
}

export type CaptureOutcome =
  | { kind: "cancel" }
  | { kind: "partial"; text: string }
  | { kind: "ignore" }
  | { kind: "warn"; text: string }
  | { kind: "bind"; accelerator: string };

export function needsModifierWarning(name: string): string {
  return (
    `"${name}" needs a modifier — on its own it would be captured globally and you couldn't type it anywhere. ` +
    `Add Ctrl, Shift, or Alt (e.g. Ctrl+${name}). Tip: F-keys, the numpad, and keys like Insert/Home/End work on their own.`
  );
}

export function duplicateWarning(accelerator: string, otherLabel: string, mac = isMac()): string {
  return `${displayAccelerator(accelerator, mac)} is already bound to "${otherLabel}". Clear that one first or pick a different combo.`;
}

/**
 * What one key press does to a binding field that is capturing. `ownerOf`
 * names the label of another action already bound to an accelerator.
 */
export function captureKey(
  press: KeyPress,
  ownerOf: (accelerator: string) => string | null,
  mac = isMac(),
): CaptureOutcome {
  if (press.code === "Escape" && !press.ctrlKey && !press.altKey && !press.metaKey) return { kind: "cancel" };
  const mods = modifiersOf(press);
  if (
    MODIFIER_CODES.test(press.code) ||
    (press.key !== undefined && /^(Control|Meta|Alt|Shift|AltGraph|OS)$/.test(press.key))
  ) {
    if (mods.length === 0) return { kind: "ignore" };
    return { kind: "partial", text: `${mods.map((m) => displayPart(m, mac)).join("+")}+…` };
  }
  const name = keyName(press.code);
  if (name === null) return { kind: "ignore" };
  if (mods.length === 0 && needsModifier(name)) return { kind: "warn", text: needsModifierWarning(name) };
  const accelerator = [...mods, name].join("+");
  const owner = ownerOf(accelerator);
  if (owner !== null) return { kind: "warn", text: duplicateWarning(accelerator, owner, mac) };
  return { kind: "bind", accelerator };
}
