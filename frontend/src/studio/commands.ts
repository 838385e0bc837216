import { getBridge } from "../bridge/shell";
import type { ClipMeta, SynthRequest, TargetVoiceFolder, TtsVoice } from "./model";

/** What every Studio command answers outside the desktop shell, at once. */
export const SHELL_UNAVAILABLE = "The desktop shell is not available: clips are made only in the Velmorra app";

async function studio<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = getBridge();
  if (!bridge) throw SHELL_UNAVAILABLE;
  return (await bridge.invoke(cmd, args)) as T;
}

const arrayOr = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

// The nine Studio commands; a rejection reaches the caller as the native text.
export const studioCommands = {
  listTtsVoices: async () => arrayOr<TtsVoice>(await studio("studio_list_tts_voices")),
  listTargetVoices: async () => arrayOr<TargetVoiceFolder>(await studio("studio_list_target_voices")),
  listClips: async () => arrayOr<ClipMeta>(await studio("studio_list_clips")),
  synthClip: (input: SynthRequest) => studio<string>("studio_synth_clip", { input }),
  clipAudio: (id: string) => studio<unknown>("studio_get_clip_audio", { id }),
  clipSourceAudio: (id: string) => studio<unknown>("studio_get_clip_source_audio", { id }),
  renameClip: (id: string, title: string) => studio<ClipMeta>("studio_rename_clip", { id, title }),
  deleteClip: (id: string) => studio<null>("studio_delete_clip", { id }),
  exportClip: (id: string, destPath: string) => studio<null>("studio_export_clip", { id, destPath }),
};
