import { invokeCommand } from "../bridge/commands";

/** What the native side says about the build and the machine it runs on. */
export interface EngineInfo {
  /** The audio server as it reports itself ("PulseAudio", "PipeWire"), or null when not told. */
  audioServer: string | null;
  /** Whether the voice-conversion program is part of this build; null when not told. */
  voiceConversion: boolean | null;
}

export const UNKNOWN_ENGINE_INFO: EngineInfo = { audioServer: null, voiceConversion: null };

/** get_engine_info, read once at start-up; outside the shell or on a failure nothing is known. */
export async function readEngineInfo(): Promise<EngineInfo> {
  try {
    const answer = await invokeCommand<unknown>("get_engine_info");
    if (!answer || typeof answer !== "object") return UNKNOWN_ENGINE_INFO;
    const a = answer as { audioServer?: unknown; voiceConversion?: unknown };
    return {
      audioServer: typeof a.audioServer === "string" && a.audioServer !== "" ? a.audioServer : null,
      voiceConversion: typeof a.voiceConversion === "boolean" ? a.voiceConversion : null,
    };
  } catch {
    return UNKNOWN_ENGINE_INFO;
  }
}
