import type { PageContext } from "../state/page";
import { needsVoiceConversion } from "../voices/availability";
import { isImportedId, type TuningChange, type VoiceRecord } from "../voices/library";
import { updateVoiceTuning } from "../voices/operations";
import { useEffect, useState } from "preact/hooks";

type Field = keyof Required<TuningChange>;

interface SliderSpec {
  field: Field;
  label: string;
  min: number;
  max: number;
  step: number;
  format(v: number): string;
  unit: string;
}

const signed = (v: number) => `${v >= 0 ? "+" : ""}${v.toFixed(1)}`;

export const SLIDERS: readonly SliderSpec[] = [
  { field: "pitchSemitones", label: "Pitch", min: -24, max: 24, step: 0.5, format: signed, unit: "st" },
  { field: "indexRate", label: "Index", min: 0, max: 1, step: 0.01, format: (v) => v.toFixed(2), unit: "" },
  { field: "outputVolumeDb", label: "Volume", min: -24, max: 12, step: 0.5, format: signed, unit: "dB" },
];

/** Why Pitch and Index are off for this voice, or null when they shape it. */
export function voiceTuningReason(voice: Pick<VoiceRecord, "name" | "modelType">): string | null {
  return needsVoiceConversion(voice)
    ? null
    : `Pitch and Index shape AI voices only — ${voice.name} is a built-in effect.`;
}

/**
 * Pitch, index and volume of the selected voice. A move is stored in the
 * voice's library record. An imported voice takes every move to the engine at
 * once; any other voice takes its volume at once (the engine keeps it per
 * voice) and its pitch and index at its next registration. A built-in effect
 * has no pitch or index: those two are shown disabled with the reason.
 */
export function TuningSliders({ ctx, voice }: { ctx: PageContext; voice: VoiceRecord }) {
  const fromVoice = () => ({
    pitchSemitones: voice.pitchSemitones,
    indexRate: voice.indexRate,
    outputVolumeDb: voice.outputVolumeDb,
  });
  const [values, setValues] = useState(fromVoice);
  useEffect(() => setValues(fromVoice()), [voice.id, voice.pitchSemitones, voice.indexRate, voice.outputVolumeDb]);
  const reason = voiceTuningReason(voice);

  function move(field: Field, value: number) {
    if (!Number.isFinite(value)) return;
    setValues((v) => ({ ...v, [field]: value }));
    updateVoiceTuning(ctx, voice.id, { [field]: value });
    if (isImportedId(voice.id) || field === "outputVolumeDb") {
      const change = { pitchSemitones: null, indexRate: null, outputVolumeDb: null, [field]: value };
      void ctx.engine.run(() => ctx.engine.service.updateVoiceModSettings(voice.id, change));
    }
  }

  return (
    <div class="qm-sliders">
      {SLIDERS.map((s) => {
        const off = reason !== null && s.field !== "outputVolumeDb";
        return (
          <label key={s.field} class={`qm-slider-row${off ? " is-off" : ""}`} data-slider={s.field}>
            <span class="qm-slider-label">{s.label}</span>
            <input
              type="range"
              class="qm-slider"
              min={s.min}
              max={s.max}
              step={s.step}
              value={values[s.field]}
              aria-label={s.label}
              disabled={off}
              title={off ? reason : undefined}
              onInput={(e) => move(s.field, Number((e.currentTarget as HTMLInputElement).value))}
            />
            <span class="qm-slider-readout">
              {s.format(values[s.field])}
              {s.unit && <span class="qm-slider-unit"> {s.unit}</span>}
            </span>
          </label>
        );
      })}
      {reason !== null && <p class="qm-slider-note">{reason}</p>}
    </div>
  );
}
