import { useEffect } from "preact/hooks";
import type { PageContext } from "../state/page";
import { useStore } from "../util/store";

export const VOICE_NOTICE_MS = 6000;

/** Why the voice the user picked was not taken; closes itself after a few seconds. */
export function VoiceNotice({ ctx }: { ctx: PageContext }) {
  const { voiceNotice } = useStore(ctx.ui);
  useEffect(() => {
    if (!voiceNotice) return;
    const timer = setTimeout(() => ctx.ui.set({ voiceNotice: null }), VOICE_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [voiceNotice?.serial]);
  if (!voiceNotice) return null;
  return (
    <div class="qm-voice-notice" role="status" key={voiceNotice.serial}>
      <span>{voiceNotice.text}</span>
      <button type="button" class="qm-icon-btn" aria-label="Dismiss" onClick={() => ctx.ui.set({ voiceNotice: null })}>
        ×
      </button>
    </div>
  );
}
