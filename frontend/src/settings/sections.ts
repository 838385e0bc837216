export type SectionId =
  | "account"
  | "general"
  | "devices"
  | "performance"
  | "output-gate"
  | "noise-suppr"
  | "audio-gates"
  | "hotkeys"
  | "diagnostics";

export interface SectionInfo {
  id: SectionId;
  label: string;
  caption: string | null;
  words: readonly string[];
}

export const SECTIONS: readonly SectionInfo[] = [
  {
    id: "account",
    label: "Account",
    caption: null,
    words: ["login", "log in", "sign in", "sign up", "logout", "log out", "email"],
  },
  {
    id: "general",
    label: "General",
    caption: "App version + global resets.",
    words: ["version", "reset", "defaults", "about", "welcome", "tour", "tutorial", "onboarding", "help"],
  },
  {
    id: "devices",
    label: "Audio Devices",
    caption:
      "Pick the microphone we read from and the device we send the converted voice to. The status pill at the top warns if your routing won't work for other apps to hear you.",
    words: ["input", "output", "microphone", "speaker", "device", "cable", "voicemeeter"],
  },
  {
    id: "performance",
    label: "Performance",
    caption: "Trade off response speed against stability under load.",
    words: [
      "chunk size",
      "gaming mode",
      "gpu",
      "cuda graph",
      "latency",
      "push to talk",
      "ptt",
      "hold to talk",
      "auto adjust",
      "auto-adjust",
      "autoadjust",
      "lock latency",
      "stuttering",
    ],
  },
  {
    id: "output-gate",
    label: "Output Gate",
    caption: "Mute the converted voice when you're not speaking.",
    words: ["vad", "voice activity", "silence", "gate threshold"],
  },
  {
    id: "noise-suppr",
    label: "Noise Suppression",
    caption: "How aggressively we clean background noise from your mic before conversion.",
    words: ["light", "standard", "aggressive", "dpdfnet", "dfn", "background noise"],
  },
  {
    id: "audio-gates",
    label: "Audio Gates",
    caption: "Hard dB thresholds. Drag the line on the meter on the Console screen to set; below threshold is muted.",
    words: ["dB", "threshold", "meter", "input gate", "output gate"],
  },
  {
    id: "hotkeys",
    label: "Hotkeys",
    caption:
      "OS-level shortcuts. Works whether Velmorra is focused or in the background. Each combo can be bound to one action.",
    words: ["shortcut", "keybind", "global", "mute toggle", "engine toggle"],
  },
  {
    id: "diagnostics",
    label: "Diagnostics",
    caption: "Information for bug reports + a one-click copy of your build environment.",
    words: ["logs", "debug", "support", "environment", "copy info"],
  },
];

/** The sections whose label or one of whose search words contains the trimmed, lower-cased query. */
export function matchingSections(query: string): SectionInfo[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...SECTIONS];
  return SECTIONS.filter((s) => s.label.toLowerCase().includes(q) || s.words.some((w) => w.toLowerCase().includes(q)));
}
