import { useEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { CHUNK_SIZE_CHANGED, hear, raise } from "../app/windowEvents";
import { ChevronIcon } from "../components/icons";
import { toEngineFailure } from "../engine/failure";
import { updateTuning } from "../storage/tuning";
import { useStore } from "../util/store";
import { useDismiss } from "../util/useDismiss";
import { needsVoiceConversion } from "../voices/availability";
import { findVoice } from "../voices/known";
import type { VoiceRecord } from "../voices/library";
import {
  CHUNK_PRESETS,
  CHUNK_TIERS,
  chunkTier,
  chunkTierTag,
  chunkWord,
  effectiveChunkMs,
  isGamingZone,
} from "./chunkSize";
import { CheckIcon } from "./icons";
import { useSelected } from "./useSelected";

/** Why the chunk size does nothing for this voice, or null when it applies. */
export function chunkSizeReason(voice: Pick<VoiceRecord, "modelType"> | null): string | null {
  return voice && !needsVoiceConversion(voice) ? "Chunk size applies to AI voices only." : null;
}

/** The stage's chunk-size chip and its preset panel; disabled, with the reason, for a built-in effect. */
export function ChunkSizeChip({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);
  const selectedId = useSelected(ctx.engine.store, (s) => s.selectedModId);
  const reason = chunkSizeReason(findVoice(ui.library, ui.premiumVoices, selectedId));
  const [setting, setSetting] = useState<number | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const chip = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    const read = () =>
      ctx.engine.service
        .getChunkSizeOverrideMs()
        .then((ms) => live && typeof ms === "number" && Number.isFinite(ms) && setSetting(ms))
        .catch(() => undefined) // the last good value stays
        .finally(() => live && setLoaded(true));
    void read();
    const stop = hear(CHUNK_SIZE_CHANGED, () => void read());
    return () => {
      live = false;
      stop();
    };
  }, [ctx]);

  // a voice that has no chunk size closes the panel
  const shown = open && reason === null;
  useDismiss(shown, {
    onEscape: () => {
      setOpen(false);
      chip.current?.focus();
    },
    onPress: (e) => {
      const target = e.target as Node | null;
      if (target && !panel.current?.contains(target) && !chip.current?.contains(target)) setOpen(false);
    },
  });

  async function pick(ms: number) {
    setPending(true);
    setError(null);
    try {
      await ctx.engine.service.setChunkSizeOverrideMs(ms);
    } catch (err) {
      setError(toEngineFailure(err).message);
      setPending(false);
      return;
    }
    setPending(false);
    updateTuning("chunkSizeMs", ms);
    setSetting(ms);
    raise(CHUNK_SIZE_CHANGED, ms);
    setOpen(false);
  }

  const effective = effectiveChunkMs(setting ?? 0);
  const tier = chunkTier(effective);
  return (
    <div class="qm-chunk">
      <button
        ref={chip}
        type="button"
        class={`qm-chunk-chip qm-tier-${tier}${isGamingZone(effective) ? " is-gaming" : ""}`}
        title={reason ?? "Processing chunk size — smaller = lower delay, bigger = handles GPU busy moments better"}
        aria-expanded={shown}
        aria-describedby={reason !== null ? "qm-chunk-reason" : undefined}
        disabled={!loaded || reason !== null}
        onClick={() => {
          setError(null);
          setOpen((o) => !o);
        }}
      >
        <span class="qm-chunk-ms">{effective} ms</span> <span class="qm-chunk-dot">·</span>{" "}
        <span class="qm-chunk-word">{chunkWord(effective)}</span>
        <ChevronIcon />
      </button>
      {reason !== null && (
        <p id="qm-chunk-reason" class="qm-chunk-reason">
          {reason}
        </p>
      )}
      {shown && (
        <div ref={panel} class="qm-chunk-panel" role="dialog" aria-label="Processing chunk size">
          <h3 class="qm-chunk-title">Processing chunk size</h3>
          <p class="qm-chunk-text">
            How much audio the voice model processes at once. Smaller chunks mean less delay but can stutter under GPU
            load. Larger chunks stay smooth on busy systems but add a noticeable delay.
          </p>
          <div class="qm-chunk-legend" aria-hidden="true">
            <span>Lower delay</span>
            <span class="qm-chunk-legend-bar">
              {CHUNK_TIERS.map((t) => (
                <span key={t.tier} class={`qm-tier-${t.tier}`} />
              ))}
            </span>
            <span>More stable</span>
          </div>
          <ul class="qm-chunk-list" role="listbox" aria-label="Chunk size presets">
            {CHUNK_PRESETS.map((p) => {
              const ms = effectiveChunkMs(p.ms);
              const current = setting === p.ms;
              return (
                <li key={p.ms}>
                  <button
                    type="button"
                    role="option"
                    aria-selected={current}
                    class={`qm-chunk-row qm-tier-${chunkTier(ms)}${current ? " is-current" : ""}`}
                    data-ms={p.ms}
                    disabled={pending}
                    onClick={() => void pick(p.ms)}
                  >
                    <span class="qm-chunk-row-main">
                      <span class="qm-chunk-row-ms">{ms} ms</span>
                      <span class="qm-chunk-tag">{chunkTierTag(ms)}</span>
                      {p.ms === 0 && <span class="qm-chunk-rec">Recommended</span>}
                      {current && <CheckIcon />}
                    </span>
                    <span class="qm-chunk-hint">{p.hint}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          {error !== null && (
            <p class="qm-chunk-error" role="alert">
              {error}
            </p>
          )}
          <p class="qm-chunk-footer">Applies live · no engine restart needed</p>
        </div>
      )}
    </div>
  );
}
