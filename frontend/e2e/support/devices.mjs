// Audio devices as list_audio_devices answers them, and a routing status that
// is ready: the answers the stand-in shell gives in several suites.

export const device = (id, label, direction, origin = "physical", isDefault = false) => ({
  id,
  label,
  direction,
  origin,
  family: origin === "virtual_sink" ? "vb-cable" : null,
  isDefault,
  channels: 2,
  sampleRate: 48000,
});

// Two microphones (the second chosen), speakers and the cable.
export const TWO_MIC_DEVICES = [
  device("wasapi:mic-a", "Studio Mic", "input", "physical", true),
  device("wasapi:mic-b", "Headset Mic", "input"),
  device("wasapi:spk", "Speakers", "output", "physical", true),
  device("wasapi:cable", "CABLE Input (VB-Audio Virtual Cable)", "output", "virtual_sink"),
];

export const readyRouting = (inputDeviceId) => ({
  inputDeviceId,
  outputDeviceId: "wasapi:cable",
  monitoringDeviceId: null,
  readiness: "ready",
  warnings: [],
});
