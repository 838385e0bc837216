import { getBridge } from "../shell";

/** Opens a URL in the system browser; outside the shell (or when the shell fails) in a new browser window. */
export async function openUrl(url: string): Promise<void> {
  const bridge = getBridge();
  if (bridge) {
    try {
      await bridge.opener.openUrl(url);
      return;
    } catch (err) {
      console.warn("[velmorra] open url failed, using a browser window:", err);
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
