import { invokeCommand } from "../bridge/commands";
import type { StoreLike } from "../util/store";

export interface VbCableStatus {
  status: "ready" | "needs_reboot" | "not_installed";
  endpoint_visible: boolean;
  registry_present: boolean;
}

const NOT_INSTALLED: VbCableStatus = { status: "not_installed", endpoint_visible: false, registry_present: false };

/** Waits after the installer starts before each new probe: 3, 8, 16 and 30 s after launch. */
export const INSTALL_PROBE_WAITS_MS = [3000, 5000, 8000, 14000] as const;

/** The virtual-cable probe; a failure counts as not installed. */
export async function detectVbCable(): Promise<VbCableStatus> {
  try {
    const answer = await invokeCommand<VbCableStatus>("detect_vbcable");
    return answer && typeof answer.status === "string" ? answer : NOT_INSTALLED;
  } catch {
    return NOT_INSTALLED;
  }
}

/**
 * Installs the cable; whether it lasts only until the audio server restarts
 * (a server that does not read the user's settings). Rejects with the
 * installer's text.
 */
export async function installVbCable(): Promise<{ lastsUntilRestart: boolean }> {
  const answer = await invokeCommand<{ lastsUntilServerRestart?: unknown } | null>("install_vbcable");
  return { lastsUntilRestart: typeof answer === "object" && answer?.lastsUntilServerRestart === true };
}

/** The virtual cable as the page last found it, and the banner's dismissal (the page store's cable slice). */
export interface CableSession {
  /** The last probe's status (the banner's or Settings'); null before the first answer. */
  lastStatus: string | null;
  dismissed: boolean;
  /** The last Install said the cable lasts only until the audio server restarts. */
  lastsUntilRestart: boolean;
}

export const initialCableSession = (): CableSession => ({
  lastStatus: null,
  dismissed: false,
  lastsUntilRestart: false,
});

/**
 * Calls `onReady` whenever the probe's answer turns ready after one that was
 * not: a cable just installed from the banner or Settings, or made by hand
 * while the page runs. A cable already there at the first answer does not count.
 */
export function whenCableTurnsReady(cable: StoreLike<CableSession>, onReady: () => void): () => void {
  let last = cable.get().lastStatus;
  return cable.subscribe(({ lastStatus }) => {
    const turned = lastStatus === "ready" && last !== null && last !== "ready";
    last = lastStatus;
    if (turned) onReady();
  });
}
