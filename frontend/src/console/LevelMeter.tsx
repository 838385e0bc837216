import { useRef } from "preact/hooks";
import {
  SCALE_LABELS,
  SEGMENTS,
  gateFraction,
  gateFromKey,
  gateFromPointer,
  gateTooltip,
  gateValueText,
  gatedSegments,
  litSegments,
  meterReadout,
  segmentBand,
} from "./meter";

interface LevelMeterProps {
  which: "input" | "output";
  position: number;
  peak: number | null;
  running: boolean;
  gateDb: number | null;
  onGate(db: number | null): void;
}

const SEGMENT_INDEXES = Array.from({ length: SEGMENTS }, (_, i) => i);

/** One level meter with its gate line: 32 segments, the held peak, a dBFS readout. */
export function LevelMeter({ which, position, peak, running, gateDb, onGate }: LevelMeterProps) {
  const bar = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const lit = litSegments(running, position);
  const gated = gatedSegments(gateDb);
  const label = which === "input" ? "IN" : "OUT";
  const name = which === "input" ? "Input" : "Output";

  const applyPointer = (clientX: number) => {
    const rect = bar.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return;
    onGate(gateFromPointer((clientX - rect.left) / rect.width));
  };

  return (
    <div class={`qm-meter qm-meter-${which}`} data-meter={which}>
      <span class="qm-meter-label">{label}</span>
      <div class="qm-meter-body">
        <div
          ref={bar}
          class="qm-meter-bar"
          onPointerDown={(e) => {
            e.preventDefault();
            bar.current?.querySelector<HTMLElement>(".qm-gate-handle")?.focus();
            dragging.current = true;
            (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
            applyPointer(e.clientX);
          }}
          onPointerMove={(e) => dragging.current && applyPointer(e.clientX)}
          onPointerUp={() => (dragging.current = false)}
          onPointerCancel={() => (dragging.current = false)}
          onLostPointerCapture={() => (dragging.current = false)}
        >
          {SEGMENT_INDEXES.map((i) => (
            <span
              key={i}
              class={`qm-seg qm-seg-${segmentBand(i)}${i < lit ? " is-lit" : ""}${i === peak ? " is-peak" : ""}${
                i < gated ? " is-gated" : ""
              }`}
            />
          ))}
          <button
            type="button"
            class={`qm-gate-handle${gateDb === null ? " is-off" : ""}`}
            style={{ left: `${(gateDb === null ? 0 : gateFraction(gateDb)) * 100}%` }}
            role="slider"
            aria-label={`${name} gate threshold (drag to set; arrow keys to nudge; Backspace to turn off)`}
            aria-valuemin={-60}
            aria-valuemax={0}
            aria-valuenow={gateDb ?? undefined}
            aria-valuetext={gateValueText(gateDb)}
            title={gateTooltip(gateDb)}
            onKeyDown={(e) => {
              const next = gateFromKey(gateDb, e.key);
              if (next === undefined) return;
              e.preventDefault();
              onGate(next);
            }}
          />
        </div>
        <div class="qm-meter-scale" aria-hidden="true">
          {SCALE_LABELS.map((s) => (
            <span key={s.text} style={{ left: `${s.at}%` }}>
              {s.text}
            </span>
          ))}
        </div>
      </div>
      <span class="qm-meter-readout" data-readout={which}>
        <span class="qm-meter-value">{meterReadout(running, position)}</span>
        <span class="qm-meter-unit">dBFS</span>
      </span>
    </div>
  );
}
