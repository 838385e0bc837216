import { useEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../app/context";
import { readRecentModIds } from "../storage/keys";
import { useStore } from "../util/store";
import type { VoiceRecord } from "../voices/library";
import { readFavoriteIds, selectVoice } from "../voices/selection";
import { CoverArt } from "./CoverArt";
import { SpinnerIcon } from "./icons";

/** The header's quick switcher: recent and favourite voices. */
export function VoicePicker({ ctx, onClose }: { ctx: PageContext; onClose: () => void }) {
  const engine = useStore(ctx.engine.store);
  const ui = useStore(ctx.ui);
  const [pending, setPending] = useState<string | null>(null);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    const onPress = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (panel.current && target && !panel.current.contains(target) && !target.closest(".qm-voice-chip")) onClose();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onPress);
    };
  }, [onClose]);

  const known = new Map(ui.library.map((v) => [v.id, v]));
  const runnable = (id: string) => ui.runnableIds === null || ui.runnableIds.includes(id);
  const others = (ids: string[]) =>
    ids.filter((id) => id !== engine.selectedModId).map((id) => known.get(id)).filter((v): v is VoiceRecord => !!v);
  const recent = others(readRecentModIds());
  const favorites = others(readFavoriteIds(ui.library));
  const groups = [
    { title: "Recent", voices: recent },
    { title: "Favorites", voices: favorites },
  ].filter((g) => g.voices.length > 0);

  async function pick(voice: VoiceRecord) {
    if (!runnable(voice.id)) return;
    setPending(voice.id);
    await selectVoice(ctx.engine, voice.id);
    setPending(null);
    onClose();
  }

  return (
    <div class="qm-voice-picker" role="dialog" aria-label="Switch voice mod" ref={panel}>
      {groups.length === 0 && (
        <p class="qm-muted qm-picker-empty">
          {ui.library.length <= 1
            ? "This is your only voice mod. Import more from the Library to switch between them."
            : "No other voices to switch to right now. Mark some as Favorites in the Library to pin them here."}
        </p>
      )}
      {groups.map((g) => (
        <div key={g.title} class="qm-picker-group">
          <div class="qm-picker-group-title">{g.title}</div>
          {g.voices.map((v) => {
            const canRun = runnable(v.id);
            return (
              <button
                key={v.id}
                type="button"
                class="qm-picker-row"
                disabled={!canRun || pending === v.id}
                title={canRun ? `Switch to ${v.name}` : "This voice mod can't run on this build (missing engine support)."}
                onClick={() => void pick(v)}
              >
                <CoverArt voiceId={v.id} size={32} glyph />
                <span class="qm-picker-row-text">
                  <span class="qm-picker-row-name">{v.name}</span>
                  <span class="qm-picker-row-sub">{v.category}</span>
                </span>
                {pending === v.id ? <SpinnerIcon /> : !canRun && <span class="qm-badge">Unavailable</span>}
              </button>
            );
          })}
        </div>
      ))}
      <div class="qm-picker-footer">
        <button type="button" class="qm-link" onClick={() => ctx.navigate("dashboard")}>
          Browse all in Library
        </button>
      </div>
    </div>
  );
}
