import { invokeCommand } from "../bridge/commands";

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

/** The cable banner's session state (the page store's cable slice). */
export interface CableSession {
  /** The last probe's status; null before the first answer. */
  lastStatus: string | null;
  dismissed: boolean;
}

export const initialCableSession = (): CableSession => ({ lastStatus: null, dismissed: false });

