import { getBridge, type ShortcutState } from "../shell";

/** Registers a system-wide shortcut; outside the shell there are none and this does nothing. */
export async function registerShortcut(accelerator: string, handler: (state: ShortcutState) => void): Promise<void> {
  const bridge = getBridge();
  if (bridge) await bridge.globalShortcut.register(accelerator, handler);
}

export async function unregisterShortcut(accelerator: string): Promise<void> {
  const bridge = getBridge();
  if (bridge) await bridge.globalShortcut.unregister(accelerator);
}

export async function unregisterAllShortcuts(): Promise<void> {
  const bridge = getBridge();
  if (bridge) await bridge.globalShortcut.unregisterAll();
}
