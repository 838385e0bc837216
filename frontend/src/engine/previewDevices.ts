import type { AudioDeviceInfo, DeviceOrigin } from "./types";

function device(
  id: string,
  label: string,
  direction: "input" | "output",
  opts: { origin?: DeviceOrigin; family?: string; isDefault?: boolean; channels: number; sampleRate?: number },
): AudioDeviceInfo {
  return {
    id,
    label,
    direction,
    origin: opts.origin ?? "physical",
    family: opts.family ?? null,
    isDefault: opts.isDefault ?? false,
    channels: opts.channels,
    sampleRate: opts.sampleRate ?? 48000,
  };
}

/** The devices the preview engine pretends to have, inputs first. */
export const PREVIEW_DEVICES: readonly AudioDeviceInfo[] = Object.freeze([
  device("in_default", "Default Microphone", "input", { isDefault: true, channels: 1 }),
  device("in_usb", "USB Microphone (Shure MV7)", "input", { channels: 1 }),
  device("in_headset", "Headset Microphone (Arctis Nova Pro)", "input", { channels: 1, sampleRate: 44100 }),
  device("in_vbcable_out", "CABLE Output (VB-Audio Virtual Cable)", "input", {
    origin: "virtual_source",
    family: "vb-cable",
    channels: 2,
  }),
  device("in_voicemeeter_out", "VoiceMeeter Output (VB-Audio VoiceMeeter VAIO)", "input", {
    origin: "virtual_source",
    family: "voicemeeter-vaio",
    channels: 2,
  }),
  device("out_default", "Default Speakers", "output", { isDefault: true, channels: 2 }),
  device("out_headphones", "Headphones (Arctis Nova Pro)", "output", { channels: 2 }),
  device("out_vbcable", "CABLE Input (VB-Audio Virtual Cable)", "output", {
    origin: "virtual_sink",
    family: "vb-cable",
    channels: 2,
  }),
  device("out_voicemeeter", "VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)", "output", {
    origin: "virtual_sink",
    family: "voicemeeter-vaio",
    channels: 2,
  }),
  device("out_unknown_virtual", "Unrecognized Virtual Cable", "output", { origin: "unknown_virtual", channels: 2 }),
]);
