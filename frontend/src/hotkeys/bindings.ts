import { HOTKEYS_CHANGED, raise } from "../app/windowEvents";
import { KEYS, isPlainObject, readRaw, writeJson } from "../storage/storage";

export type SystemActionId = "engine.toggle" | "mute.toggle" | "listen.toggle" | "ptt.hold";
export const VOICE_ACTION_PREFIX = "voice.select.";

export interface SystemAction {
  id: SystemActionId;
  label: string;
  description: string;
}

export const SYSTEM_ACTIONS: readonly SystemAction[] = [
  {
    id: "engine.toggle",
    label: "Start / stop engine",
    description:
      "Same as clicking the transport button on the Console screen. Useful right before you sit down at your game.",
  },
  {
    id: "mute.toggle",
    label: "Mute / unmute output",
    description:
      "Silences the converted output without stopping the engine. Same as the mute button on the Console screen.",
  },
  {
    id: "listen.toggle",
    label: "Listen-In on / off",
    description:
      "Toggles the local-monitoring stream so you can hear your own converted voice through your headphones. Same as the Listen In button on the Console.",
  },
  {
    id: "ptt.hold",
    label: "Push-to-talk (hold)",
    description:
      "Hold to transmit. When PTT mode is enabled in Settings, audio output is silenced unless this key is currently held — the standard hold-to-talk convention used by most VoIP and gaming chat apps.",
  },
];

export type Bindings = Record<string, string>;

export const voiceActionId = (voiceId: string) => `${VOICE_ACTION_PREFIX}${voiceId}`;

export function voiceIdOf(actionId: string): string | null {
  return actionId.startsWith(VOICE_ACTION_PREFIX) && actionId.length > VOICE_ACTION_PREFIX.length
    ? actionId.slice(VOICE_ACTION_PREFIX.length)
    : null;
}

export function isValidActionId(id: string): boolean {
  return SYSTEM_ACTIONS.some((a) => a.id === id) || voiceIdOf(id) !== null;
}

const isAccelerator = (v: unknown): v is string => typeof v === "string" && v.length >= 1 && v.length <= 79;

/** Keeps the entries with a valid action id and an accelerator of 1 to 79 characters. */
export function sanitizeBindings(value: unknown): Bindings {
  if (!isPlainObject(value) || !isPlainObject(value.bindings)) return {};
  const out: Bindings = {};
  for (const [id, accelerator] of Object.entries(value.bindings)) {
    if (isValidActionId(id) && isAccelerator(accelerator)) out[id] = accelerator;
  }
  return out;
}

/** The stored bindings; the default (none) is written on first use, unparsable content reads as none. */
export function readBindings(): Bindings {
  const raw = readRaw(KEYS.hotkeys);
  if (raw === null) {
    writeJson(KEYS.hotkeys, { bindings: {} });
    return {};
  }
  try {
    return sanitizeBindings(JSON.parse(raw) as unknown);
  } catch {
    return {};
  }
}

/** Writes the whole bindings object back and tells the page it changed. */
export function writeBindings(bindings: Bindings): void {
  writeJson(KEYS.hotkeys, { bindings });
  raise(HOTKEYS_CHANGED);
}

export interface LibraryName {
  id: string;
  name: string;
}

/** The label of an action as the editor and its warnings show it. */
export function actionLabel(actionId: string, library: readonly LibraryName[]): string {
  const fixed = SYSTEM_ACTIONS.find((a) => a.id === actionId);
  if (fixed) return fixed.label;
  const voiceId = voiceIdOf(actionId) ?? actionId;
  const voice = library.find((v) => v.id === voiceId);
  return voice ? `Switch to "${voice.name}"` : `Switch to (deleted mod ${voiceId})`;
}
