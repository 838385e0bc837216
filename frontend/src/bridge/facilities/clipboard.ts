import { getBridge } from "../shell";

/** Copies text through the shell when present, else through the browser's clipboard. */
export async function copyText(text: string): Promise<void> {
  const bridge = getBridge();
  if (bridge) return bridge.clipboard.writeText(text);
  if (!navigator.clipboard) throw new Error("Clipboard unavailable");
  return navigator.clipboard.writeText(text);
}
