import type { PageContext } from "../state/page";
import { HOTKEY_CAPTURE, HOTKEYS_CHANGED, hear } from "../app/windowEvents";
import { getBridge } from "../bridge/shell";
import { runHotkeyAction } from "./actions";
import { readBindings } from "./bindings";
import { createRegistrar } from "./registration";

/**
 * Registers the stored bindings with the shell and keeps them registered:
 * again after every change, none while a binding field captures keys.
 * Outside the shell nothing is registered. Answers the function that stops it.
 */
export function startHotkeys(ctx: PageContext): () => void {
  const bridge = getBridge();
  if (!bridge) return () => {};
  const registrar = createRegistrar(bridge.globalShortcut, (id, phase) => runHotkeyAction(ctx, id, phase));
  let bindings = readBindings();
  let captureCount = 0;
  const sync = () => void registrar.sync(bindings, captureCount > 0);

  const stopChanged = hear(HOTKEYS_CHANGED, () => {
    bindings = readBindings();
    sync();
  });
  const stopCapture = hear<{ active?: unknown } | undefined>(HOTKEY_CAPTURE, (detail) => {
    const wasCapturing = captureCount > 0;
    captureCount = detail?.active === true ? captureCount + 1 : Math.max(0, captureCount - 1);
    if (wasCapturing !== captureCount > 0) sync();
  });
  sync();
  return () => {
    stopChanged();
    stopCapture();
    bindings = {};
    sync();
  };
}
