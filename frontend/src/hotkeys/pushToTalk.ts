import { HOTKEYS_CHANGED, hear } from "../app/windowEvents";
import { displayAccelerator } from "./accelerator";
import { readBindings } from "./bindings";

// Push-to-talk as the user sees it: with the mode on, the output is silent
// unless the bound key is held, so the page says which it is.

export const NO_PTT_KEY_NOTE =
  "No push-to-talk key is bound: the output stays silent until you bind one to “Push-to-talk (hold)” under Hotkeys.";

/** The accelerator bound to push-to-talk, or null. */
export const pttAccelerator = (): string | null => readBindings()["ptt.hold"] ?? null;

/** Tells `set` the push-to-talk binding after every change of the bindings; answers the stop function. */
export function followPttBinding(set: (accelerator: string | null) => void): () => void {
  return hear(HOTKEYS_CHANGED, () => set(pttAccelerator()));
}

export type PttState =
  { kind: "off" } | { kind: "unbound" } | { kind: "held"; key: string } | { kind: "released"; key: string };

export function pttState(enabled: boolean, accelerator: string | null, held: boolean): PttState {
  if (!enabled) return { kind: "off" };
  if (accelerator === null) return { kind: "unbound" };
  const key = displayAccelerator(accelerator);
  return held ? { kind: "held", key } : { kind: "released", key };
}

/** The Console's line for each state (none while the mode is off). */
export function pttText(state: PttState): string | null {
  switch (state.kind) {
    case "off":
      return null;
    case "unbound":
      return "Push-to-talk is on, but no key is bound: the output stays silent until you bind one in Settings → Hotkeys.";
    case "held":
      return `Push-to-talk: ${state.key} held — you are on the air`;
    case "released":
      return `Push-to-talk: hold ${state.key} to talk — the output is silent`;
  }
}
