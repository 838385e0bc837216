import { useEffect, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { CHUNK_SIZE_CHANGED, hear, raise } from "../app/windowEvents";
import { CHUNK_PRESETS, GAMING_ZONE_MS } from "../console/chunkSize";
import { rejectionText } from "../engine/failure";
import { readTuning, updateTuning } from "../storage/tuning";
import { useSelected } from "../console/useSelected";
import { NO_PTT_KEY_NOTE } from "../hotkeys/pushToTalk";
import { InlineError, Row, Switch } from "./controls";

export const GAMING_NOTE =
  "Gaming mode: tighter latency recovery, brief silence on dropouts instead of looping the last syllable. Recommended when sharing the GPU with a demanding game.";

function ChunkSizeRow({ ctx }: { ctx: PageContext }) {
  const [confirmed, setConfirmed] = useState<number | null>(null);
  const [shown, setShown] = useState(0);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const read = () =>
      void ctx.engine.service
        .getChunkSizeOverrideMs()
        .then((ms) => {
          if (!live) return;
          setConfirmed(ms);
          setShown(ms);
        })
        .catch(() => {})
        .finally(() => live && setReady(true));
    read();
    const stop = hear(CHUNK_SIZE_CHANGED, read);
    return () => {
      live = false;
      stop();
    };
  }, [ctx]);

  async function pick(ms: number) {
    const previous = confirmed ?? shown;
    setShown(ms);
    setError(null);
    try {
      await ctx.engine.service.setChunkSizeOverrideMs(ms);
      setConfirmed(ms);
      updateTuning("chunkSizeMs", ms);
      raise(CHUNK_SIZE_CHANGED, ms);
    } catch (err) {
      setError(rejectionText(err));
      setShown(previous);
    }
  }

  return (
    <Row
      title="Processing chunk size"
      class="qm-set-row-wide"
      hint="How much audio is sent to the voice model at once. Smaller chunks mean less delay between speaking and being heard, but can stutter when games or other apps are using the GPU. Larger chunks stay smooth under heavy load but add a noticeable delay."
    >
      <select
        class="qm-select"
        aria-label="Processing chunk size"
        disabled={!ready}
        value={String(shown)}
        onChange={(e) => void pick(Number((e.target as HTMLSelectElement).value))}
      >
        {!CHUNK_PRESETS.some((p) => p.ms === shown) && <option value={String(shown)}>{shown} ms</option>}
        {CHUNK_PRESETS.map((p) => (
          <option key={p.ms} value={String(p.ms)}>
            {p.label} — {p.hint}
          </option>
        ))}
      </select>
      {shown >= GAMING_ZONE_MS && <span class="qm-set-note">{GAMING_NOTE}</span>}
      <InlineError text={error} />
    </Row>
  );
}

interface SwitchRowProps {
  title: string;
  hint: string;
  /** A warning under the switch. */
  note?: string | null;
  value: boolean;
  ready: boolean;
  send: (enabled: boolean) => Promise<void>;
  store: (enabled: boolean) => void;
  setValue: (enabled: boolean) => void;
}

/** A switch whose change is shown at once and reverted when the engine refuses it. */
function SwitchRow({ title, hint, note, value, ready, send, store, setValue }: SwitchRowProps) {
  const [error, setError] = useState<string | null>(null);
  async function change(next: boolean) {
    setValue(next);
    setError(null);
    try {
      await send(next);
      store(next);
    } catch (err) {
      setValue(!next);
      setError(rejectionText(err));
    }
  }
  return (
    <Row title={title} hint={hint}>
      <Switch checked={value} disabled={!ready} label={title} onChange={(next) => void change(next)} />
      {note && <span class="qm-set-note">{note}</span>}
      <InlineError text={error} />
    </Row>
  );
}

export function PerformanceSection({ ctx }: { ctx: PageContext }) {
  const service = ctx.engine.service;
  const [autoAdjust, setAutoAdjust] = useState(() => readTuning().autoAdjustEnabled);
  const [autoReady, setAutoReady] = useState(false);
  const [ptt, setPtt] = useState(false);
  const [pttReady, setPttReady] = useState(false);
  const pttKey = useSelected(ctx.ui, (s) => s.pttKey);

  useEffect(() => {
    let live = true;
    service
      .setAutoAdjustEnabled(readTuning().autoAdjustEnabled)
      .catch((err) => console.warn("[quorvane] auto-adjust not sent:", err))
      .finally(() => live && setAutoReady(true));
    service
      .getPttMode()
      .then((on) => live && setPtt(on === true))
      .catch(() => {})
      .finally(() => live && setPttReady(true));
    return () => {
      live = false;
    };
  }, [service]);

  return (
    <>
      <ChunkSizeRow ctx={ctx} />
      <SwitchRow
        title="Auto-adjust latency under load"
        value={autoAdjust}
        ready={autoReady}
        setValue={setAutoAdjust}
        hint="When on, the engine raises chunk size briefly during sustained stuttering and lowers it back toward your baseline once load lightens. Turn off if you want your chunk-size choice to be honored exactly, no matter what — recommended for streamers on dialed-in rigs."
        send={(on) => service.setAutoAdjustEnabled(on)}
        store={(on) => updateTuning("autoAdjustEnabled", on)}
      />
      <SwitchRow
        title="Push to talk (hold-to-talk)"
        value={ptt}
        ready={pttReady}
        setValue={setPtt}
        hint="When on, the converted voice is silenced unless you hold the key bound to “Push-to-talk (hold)” in Hotkeys below."
        note={ptt && pttKey === null ? NO_PTT_KEY_NOTE : null}
        send={(on) => service.setPttMode(on)}
        store={(on) => {
          updateTuning("pttEnabled", on);
          ctx.engine.store.set({ pttEnabled: on });
        }}
      />
    </>
  );
}
