import { getBridge } from "./shell";

export const PREVIEW_UNAVAILABLE = "Not available in the browser preview";

/**
 * A command the page sends directly, not through the engine service (catalog,
 * Vodizi Zaduv, virtual-cable probe). A rejection reaches the caller as its text;
 * outside the shell the call fails softly with PREVIEW_UNAVAILABLE.
 */
export async function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = getBridge();
  if (!bridge) throw PREVIEW_UNAVAILABLE;
  return (await bridge.invoke(cmd, args)) as T;
}
