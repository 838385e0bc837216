import { describe, expect, it } from "vitest";
import { unusableReason, type AvailabilityFacts } from "../../src/voices/availability";
import { builtInVoices, type VoiceRecord } from "../../src/voices/library";

const lib = builtInVoices();
const vex = lib.find((v) => v.id === "vex")!;
const robot = lib.find((v) => v.id === "vfx_robot")!;
const premium: VoiceRecord = { ...vex, id: "nova", name: "Nova", bundled: false, modelPath: "", indexPath: "" };
const facts = (over: Partial<AvailabilityFacts> = {}): AvailabilityFacts => ({
  runnableIds: ["vex", "vfx_robot"],
  voiceConversion: true,
  signedIn: true,
  premiumIds: new Set(["nova"]),
  ...over,
});

describe("whether a voice can be used", () => {
  it.each([
    ["runnable", vex, facts(), null],
    ["runnable set not known yet", vex, facts({ runnableIds: null }), null],
    [
      "program missing: voice-conversion voices only",
      vex,
      facts({ voiceConversion: false }),
      "Vex is not available in this build: it needs the voice-conversion program, which this build does not include.",
    ],
    ["program missing: built-in effects still run", robot, facts({ voiceConversion: false }), null],
    ["program not told: as runnable", vex, facts({ voiceConversion: null }), null],
    ["disabled", { ...robot, enabled: false }, facts(), "Robot is disabled."],
    [
      "starter not downloaded",
      vex,
      facts({ runnableIds: [] }),
      "Vex can't be used yet: its voice files are not downloaded.",
    ],
    ["premium while signed out", premium, facts({ signedIn: false }), "Sign in to download Nova."],
    [
      "premium signed in but nothing to download",
      premium,
      facts(),
      "Nova can't be used: engine support not installed yet.",
    ],
  ] as const)("%s", (_name, voice, f, expected) => {
    expect(unusableReason(voice.id, voice, f)).toBe(expected);
  });
});
