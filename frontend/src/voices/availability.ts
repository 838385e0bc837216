import { isRunnable } from "./known";
import type { VoiceRecord } from "./library";

// Whether a voice can be used now, and the sentence that says why not. A voice
// that cannot be used is never selected: picking it leaves the selected (and
// the running) voice as it is.

/** The sub-line of a tile whose voice this build cannot run at all. */
export const NOT_IN_BUILD = "not available in this build";

/** Voice-conversion voices run in the external voice-conversion program. */
export const needsVoiceConversion = (voice: Pick<VoiceRecord, "modelType">): boolean =>
  voice.modelType.toUpperCase() === "RVC";

/** True only when the native side said the program is missing and the voice needs it. */
export const missingFromBuild = (voice: Pick<VoiceRecord, "modelType">, voiceConversion: boolean | null): boolean =>
  voiceConversion === false && needsVoiceConversion(voice);

export function notInBuildText(name: string): string {
  return `${name} is not available in this build: it needs the voice-conversion program, which this build does not include.`;
}

export interface AvailabilityFacts {
  runnableIds: readonly string[] | null;
  /** The native side's word on the voice-conversion program (null: not told). */
  voiceConversion: boolean | null;
  signedIn: boolean;
  premiumIds: ReadonlySet<string>;
}

/**
 * Why the voice cannot be used now, as one sentence for the user; null when it
 * can. `voice` is null for an id no known voice has (a hotkey of a removed voice).
 */
export function unusableReason(id: string, voice: VoiceRecord | null, facts: AvailabilityFacts): string | null {
  if (voice && missingFromBuild(voice, facts.voiceConversion)) return notInBuildText(voice.name);
  if (voice && !voice.enabled) return `${voice.name} is disabled.`;
  if (isRunnable(facts.runnableIds, id)) return null;
  if (!voice) return "That voice is no longer installed.";
  if (facts.premiumIds.has(id) && !facts.signedIn) return `Sign in to download ${voice.name}.`;
  if (voice.bundled && needsVoiceConversion(voice))
    return `${voice.name} can't be used yet: its voice files are not downloaded.`;
  return `${voice.name} can't be used: engine support not installed yet.`;
}
