import type { LostDevice } from "./types";

/** Code of a failure whose text is the rejection of a native command. Nothing branches on it. */
export const NATIVE_COMMAND_FAILED = "native_command_failed";

/** Every failure of an engine operation, as the views see it. */
export class EngineFailure extends Error {
  readonly code: string;

  constructor(message: string, code: string = NATIVE_COMMAND_FAILED) {
    super(message);
    this.name = "EngineFailure";
    this.code = code;
  }
}

/** A rejection as text: a text unchanged, an error's message, anything else converted. */
export function rejectionText(rejection: unknown): string {
  if (typeof rejection === "string") return rejection;
  if (rejection instanceof Error) return rejection.message;
  if (rejection && typeof rejection === "object" && typeof (rejection as { message?: unknown }).message === "string") {
    return (rejection as { message: string }).message;
  }
  try {
    const json = JSON.stringify(rejection);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain conversion
  }
  return String(rejection);
}

export function toEngineFailure(rejection: unknown): EngineFailure {
  return rejection instanceof EngineFailure ? rejection : new EngineFailure(rejectionText(rejection));
}

/** A device's name for a sentence: its label, else its id without the host part. */
function deviceName(label: string | null | undefined, id: string | null | undefined): string {
  const trimmed = label?.trim();
  if (trimmed) return trimmed;
  return (id ?? "").replace(/^[a-z]+:/, "");
}

/** The plain sentence for a device that left, or was not there: what it was and what to do. */
export function lostDeviceText(lost: LostDevice): string {
  if (lost.role === "server") return "The audio server stopped. Wait until it is running again, then press Start.";
  const name = deviceName(lost.label, lost.id);
  if (lost.role === "input") {
    return `Your microphone “${name}” is no longer connected. Pick another microphone in Settings → Audio Devices, then press Start.`;
  }
  if (lost.family === "vb-cable") {
    return `The virtual cable “${name}” is gone from the audio server. Install the cable again, then press Start.`;
  }
  return `The output “${name}” is no longer connected. Pick another output in Settings → Audio Devices, then press Start.`;
}

function isLostDevice(value: unknown): value is LostDevice {
  const v = value as Partial<LostDevice> | null;
  return !!v && typeof v === "object" && (v.role === "input" || v.role === "output" || v.role === "server");
}

/**
 * The error the page shows for a failed engine: when a device left, the plain
 * sentence with the engine's text behind it (trying again cannot help it);
 * else the engine's text.
 */
export function failedStateError(state: { message: string; lostDevice?: unknown }): {
  lastError: string;
  lastErrorDetail: string | null;
} {
  if (isLostDevice(state.lostDevice))
    return { lastError: lostDeviceText(state.lostDevice), lastErrorDetail: state.message };
  return { lastError: state.message, lastErrorDetail: null };
}

const DEVICE_NOT_FOUND = /\b(input|output) device not found for id `(.*)`/;
const BOTH_NEEDED = "input and output devices must both be selected before starting";

/**
 * The plain sentence for a start refused because a chosen device is not
 * there, or none is; null for any other refusal. `known` names the devices
 * seen since the page loaded; `listed` says which directions have a device now.
 */
export function missingDeviceText(
  message: string,
  known: (id: string) => { label: string; family?: string | null } | null,
  listed: { input: boolean; output: boolean },
): string | null {
  const found = DEVICE_NOT_FOUND.exec(message);
  if (found) {
    const [, role, id] = found;
    const device = known(id);
    return lostDeviceText({
      role: role as "input" | "output",
      id,
      label: device?.label ?? null,
      family: device?.family ?? null,
    });
  }
  if (message.includes(BOTH_NEEDED) && !listed.input)
    return "No microphone is connected. Connect one, then press Start.";
  return null;
}

/** Said when the device Listen In played on left (the engine has ended Listen In). */
export function listenInStoppedText(label: string | null, id: string): string {
  return `Listen In stopped: “${deviceName(label, id)}” is no longer connected.`;
}
