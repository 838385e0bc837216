import type { ShortcutState } from "../bridge/shell";
import type { Bindings } from "./bindings";

export type HotkeyPhase = "pressed" | "released";

export interface ShortcutFacility {
  register(accelerator: string, handler: (state: ShortcutState) => void): Promise<void>;
  unregister(accelerator: string): Promise<void>;
}

/**
 * Keeps the shell's global shortcuts in line with the bindings. Passes run one
 * after another: a newer pass stops an older one before its next registration,
 * and what the older one registered is unregistered before the newer registers.
 */
export function createRegistrar(facility: ShortcutFacility, run: (actionId: string, phase: HotkeyPhase) => void) {
  let latest = 0;
  let registered: string[] = [];
  let queue: Promise<void> = Promise.resolve();

  async function pass(id: number, bindings: Bindings, capturing: boolean) {
    const previous = registered;
    registered = [];
    for (const accelerator of previous) await facility.unregister(accelerator).catch(() => {});
    if (capturing) return; // the keys being captured must reach the page
    for (const [actionId, accelerator] of Object.entries(bindings)) {
      if (id !== latest) return;
      const handler = (state: ShortcutState) => {
        if (state === "Pressed") run(actionId, "pressed");
        else if (state === "Released" && actionId === "ptt.hold") run(actionId, "released");
      };
      try {
        await facility.register(accelerator, handler);
        registered.push(accelerator);
      } catch (err) {
        console.warn(`[quorvane] global hotkey registration failed for ${actionId} (${accelerator}):`, err);
      }
    }
  }

  return {
    /** Starts a pass; answers when it (and every earlier one) has finished. */
    sync(bindings: Bindings, capturing: boolean): Promise<void> {
      const id = ++latest;
      queue = queue.then(() => pass(id, bindings, capturing));
      return queue;
    },
    registered: () => [...registered],
  };
}
