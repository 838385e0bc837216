import type { AudioDeviceInfo } from "../engine/types";

/**
 * The device Listen In plays to: the system default output unless it is the
 * stored output, else the first other output, else none.
 */
export function listenInCandidate(outputs: readonly AudioDeviceInfo[], storedOutputId: string): AudioDeviceInfo | null {
  const others = outputs.filter((d) => d.direction === "output" && d.id !== storedOutputId);
  return others.find((d) => d.isDefault) ?? others[0] ?? null;
}
