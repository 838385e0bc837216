// The platform the page runs on, and the words that differ between platforms.
// Texts that name no platform are the same everywhere.

export type Platform = "windows" | "mac" | "linux";

/** From the webview's own report; anything unrecognised counts as Windows, the first shipping target. */
export function runningPlatform(): Platform {
  if (typeof navigator === "undefined") return "windows";
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const name = nav.userAgentData?.platform || navigator.platform || "";
  if (/mac/i.test(name)) return "mac";
  if (/linux|x11|bsd/i.test(name)) return "linux";
  return "windows";
}

/** The shortcut sign on the Generate button. */
export function generateShortcutSign(platform: Platform = runningPlatform()): string {
  return platform === "linux" ? "Ctrl+↵" : "⌘↵";
}

/**
 * The audio system named in the Console's footer: what the native side reports
 * (the server's own name on Linux), else the platform's usual one.
 */
export function audioSystemName(reported: string | null, platform: Platform = runningPlatform()): string {
  if (reported !== null && reported.trim() !== "") return reported.trim();
  return platform === "linux" ? "PulseAudio" : "WASAPI";
}

/** DirectML is a Windows facility: elsewhere it is never offered. */
export const hasDirectMl = (platform: Platform = runningPlatform()): boolean => platform === "windows";

/** The platform as the welcome tour names it. */
export const platformName = (platform: Platform = runningPlatform()): string =>
  platform === "linux" ? "Linux" : "Windows";
