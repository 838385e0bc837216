import { useEffect, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { rejectionText } from "../engine/failure";
import { updateTuning } from "../storage/tuning";
import { InlineError, Row, Switch } from "./controls";

export function thresholdWord(t: number): string {
  if (t <= 0.3) return "permissive";
  if (t >= 0.7) return "strict";
  return "balanced";
}

export function OutputGateSection({ ctx }: { ctx: PageContext }) {
  const service = ctx.engine.service;
  const [enabled, setEnabled] = useState(false);
  const [threshold, setThreshold] = useState(0.5);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    service
      .getVadOutputGateSettings()
      .then((s) => {
        if (!live || !s) return;
        if (typeof s.enabled === "boolean") setEnabled(s.enabled);
        if (typeof s.threshold === "number" && Number.isFinite(s.threshold)) setThreshold(s.threshold);
      })
      .catch(() => {})
      .finally(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, [service]);

  async function apply(on: boolean, t: number) {
    setError(null);
    try {
      await service.setVadOutputGateSettings(on, t);
      updateTuning("vad", { enabled: on, threshold: t });
    } catch (err) {
      setError(rejectionText(err));
    }
  }

  const release = (e: Event) => void apply(enabled, Number((e.target as HTMLInputElement).value));
  return (
    <>
      <Row title="Enable VAD output gate">
        <Switch
          checked={enabled}
          disabled={!ready}
          label="Enable VAD output gate"
          onChange={(on) => {
            setEnabled(on);
            void apply(on, threshold);
          }}
        />
      </Row>
      {enabled && (
        <Row title="Threshold" class="qm-set-row-wide">
          <div class="qm-slider-row">
            <input
              type="range"
              class="qm-slider"
              aria-label="Threshold"
              min={0.05}
              max={0.95}
              step={0.05}
              value={threshold}
              disabled={!ready}
              onInput={(e) => setThreshold(Number((e.target as HTMLInputElement).value))}
              onPointerUp={release}
              onKeyUp={release}
              onTouchEnd={release}
            />
            <span class="qm-mono qm-slider-value">
              {threshold.toFixed(2)} <span class="qm-set-row-hint">{thresholdWord(threshold)}</span>
            </span>
          </div>
          <div class="qm-slider-ticks" aria-hidden="true">
            {["0.05", "0.3", "0.5", "0.7", "0.95"].map((t) => (
              <span key={t} style={{ left: `${((Number(t) - 0.05) / 0.9) * 100}%` }}>
                {t}
              </span>
            ))}
          </div>
        </Row>
      )}
      <InlineError text={error} />
    </>
  );
}

const LEVELS = [
  { level: 0, name: "Light", text: "No suppression. Preserves voice character; best for quiet mics." },
  { level: 1, name: "Standard", text: "Adaptive cleanup of steady-state noise (fans, AC). Recommended." },
  { level: 2, name: "Aggressive", text: "Maximum cleanup including dynamic noise. For very noisy rooms." },
];

export function NoiseSection({ ctx }: { ctx: PageContext }) {
  const service = ctx.engine.service;
  const [level, setLevel] = useState(1);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    service
      .getNoiseSuppressionLevel()
      .then((l) => live && LEVELS.some((x) => x.level === l) && setLevel(l))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [service]);

  async function pick(next: number) {
    if (next === level) return;
    const previous = level;
    setLevel(next);
    setError(null);
    try {
      await service.setNoiseSuppressionLevel(next);
      updateTuning("noiseSuppressionLevel", next);
    } catch (err) {
      setLevel(previous);
      setError(rejectionText(err));
    }
  }

  return (
    <>
      <div class="qm-cards" role="radiogroup" aria-label="Noise suppression">
        {LEVELS.map((l) => (
          <button
            key={l.level}
            type="button"
            role="radio"
            aria-checked={l.level === level}
            class={`qm-card${l.level === level ? " is-chosen" : ""}`}
            onClick={() => void pick(l.level)}
          >
            <span class="qm-card-title">{l.name}</span>
            <span class="qm-card-text">{l.text}</span>
          </button>
        ))}
      </div>
      <InlineError text={error} />
    </>
  );
}

const gateText = (db: number | null | undefined) =>
  db === undefined ? "…" : typeof db === "number" && Number.isFinite(db) ? `${db.toFixed(1)} dBFS` : "off";

export function AudioGatesSection({ ctx }: { ctx: PageContext }) {
  const service = ctx.engine.service;
  const [gates, setGates] = useState<[number | null, number | null] | null>(null);

  useEffect(() => {
    let live = true;
    const asNumber = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
    service
      .getAudioGateThresholds()
      .then(
        (answer) => live && setGates(Array.isArray(answer) ? [asNumber(answer[0]), asNumber(answer[1])] : [null, null]),
      )
      .catch(() => live && setGates([null, null]));
    return () => {
      live = false;
    };
  }, [service]);

  function turnOff(which: 0 | 1) {
    setGates((g) => (g ? (which === 0 ? [null, g[1]] : [g[0], null]) : g));
    updateTuning(which === 0 ? "inputGateDb" : "outputGateDb", null);
    const send =
      which === 0
        ? service.setInputGateThresholdDb(Number.NEGATIVE_INFINITY)
        : service.setOutputGateThresholdDb(Number.NEGATIVE_INFINITY);
    send.catch((err) => console.warn("[quorvane] gate off not applied:", err));
  }

  const rows: Array<{ which: 0 | 1; title: string; hint: string }> = [
    {
      which: 0,
      title: "Input gate (microphone)",
      hint: "Drag the line on the Console screen's input meter to set. Mic samples below this level never reach the model.",
    },
    {
      which: 1,
      title: "Output gate (last-line)",
      hint: "Drag the line on the Console screen's output meter to set. Final dB clamp on whatever the model emitted.",
    },
  ];
  return (
    <>
      {rows.map((r) => {
        const value = gates === null ? undefined : gates[r.which];
        return (
          <Row key={r.which} title={r.title} hint={r.hint}>
            <span class="qm-mono" data-testid={`gate-${r.which}`}>
              {gateText(value)}
            </span>
            {typeof value === "number" && (
              <button type="button" class="qm-btn qm-btn-ghost" onClick={() => turnOff(r.which)}>
                Off
              </button>
            )}
          </Row>
        );
      })}
    </>
  );
}
