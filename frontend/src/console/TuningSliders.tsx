import type { PageContext } from "../state/page";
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

/**
 * Pitch, index and volume of the selected voice. A move is stored in the
 * voice's library record; only an imported voice takes it to the engine at
 * once, the others take it at their next registration.
 */
export function TuningSliders({ ctx, voice }: { ctx: PageContext; voice: VoiceRecord }) {
  const fromVoice = () => ({
    pitchSemitones: voice.pitchSemitones,
    indexRate: voice.indexRate,
    outputVolumeDb: voice.outputVolumeDb,
  });
  const [values, setValues] = useState(fromVoice);
  useEffect(() => setValues(fromVoice()), [voice.id, voice.pitchSemitones, voice.indexRate, voice.outputVolumeDb]);

  function move(field: Field, value: number) {
    if (!Number.isFinite(value)) return;
    setValues((v) => ({ ...v, [field]: value }));
    updateVoiceTuning(ctx, voice.id, { [field]: value });
    if (isImportedId(voice.id)) {
      const change = { pitchSemitones: null, indexRate: null, outputVolumeDb: null, [field]: value };
      void ctx.engine.run(() => ctx.engine.service.updateVoiceModSettings(voice.id, change));
    }
  }

  return (
    <div class="qm-sliders">
      {SLIDERS.map((s) => (
        <label key={s.field} class="qm-slider-row" data-slider={s.field}>
          <span class="qm-slider-label">{s.label}</span>
          <input
            type="range"
            class="qm-slider"
            min={s.min}
            max={s.max}
            step={s.step}
            value={values[s.field]}
            aria-label={s.label}
            onInput={(e) => move(s.field, Number((e.currentTarget as HTMLInputElement).value))}
          />
          <span class="qm-slider-readout">
            {s.format(values[s.field])}
            {s.unit && <span class="qm-slider-unit"> {s.unit}</span>}
          </span>
        </label>
      ))}
    </div>
  );
}
