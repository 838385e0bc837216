import { useRef } from "preact/hooks";
import { CoverArt } from "../components/CoverArt";
import { useFocusTrap } from "../util/useFocusTrap";
import {
  cloudNarratorsFor,
  genderLabel,
  languageLabel,
  narratorHues,
  type CloudModel,
  type TargetChoice,
  type TtsEngine,
  type TtsVoice,
} from "./model";

/** A narrator's round avatar: its initial on a two-hue disc. */
export function NarratorAvatar({
  id,
  name,
  engine,
  size = 32,
}: {
  id: string;
  name: string;
  engine: TtsEngine;
  size?: number;
}) {
  const [a, b] = narratorHues(id, engine);
  return (
    <span
      class="qm-narrator-avatar"
      aria-hidden="true"
      style={{
        width: `${size}px`,
        height: `${size}px`,
        background: `linear-gradient(135deg, hsl(${a} 70% 52%), hsl(${b} 70% 38%))`,
      }}
    >
      {(name || id).charAt(0).toUpperCase()}
    </span>
  );
}

function Sheet({
  title,
  badge,
  sub,
  onClose,
  children,
}: {
  title: string;
  badge?: string;
  sub: string;
  onClose(): void;
  children: preact.ComponentChildren;
}) {
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  return (
    <div class="qm-modal-backdrop" onClick={onClose}>
      <div
        ref={box}
        tabIndex={-1}
        class="qm-modal qm-studio-sheet"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onClick={(e) => e.stopPropagation()}
      >
        <button type="button" class="qm-modal-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <h2 class="qm-modal-title">
          {title}
          {badge && <span class="qm-studio-badge qm-studio-badge-cloud">{badge}</span>}
        </h2>
        <p class="qm-modal-sub">{sub}</p>
        {children}
      </div>
    </div>
  );
}

export function TargetDialog({
  targets,
  chosenId,
  onPick,
  onClose,
}: {
  targets: readonly TargetChoice[];
  chosenId: string | null;
  onPick(id: string): void;
  onClose(): void;
}) {
  return (
    <Sheet
      title="Choose target voice"
      sub={`${targets.length} available · the voice your clip will speak in`}
      onClose={onClose}
    >
      <div class="qm-target-grid">
        {targets.map((t) => (
          <button
            key={t.id}
            type="button"
            class={`qm-target-tile${t.id === chosenId ? " is-chosen" : ""}`}
            data-voice-id={t.id}
            disabled={!t.runnable}
            aria-pressed={t.id === chosenId}
            onClick={() => onPick(t.id)}
          >
            <span class="qm-target-cover">
              <CoverArt voiceId={t.id} size={140} />
              {t.id === chosenId && (
                <span class="qm-target-mark" aria-hidden="true">
                  ✓
                </span>
              )}
            </span>
            <span class="qm-target-name">{t.name}</span>
            {!t.runnable && <span class="qm-target-tag">Unavailable</span>}
          </button>
        ))}
      </div>
    </Sheet>
  );
}

export function NarratorDialog({
  engine,
  model,
  localVoices,
  chosenId,
  onPick,
  onClose,
}: {
  engine: TtsEngine;
  model: CloudModel;
  localVoices: readonly TtsVoice[];
  chosenId: string;
  onPick(id: string): void;
  onClose(): void;
}) {
  const cloud = engine === "openai";
  const rows = cloud
    ? cloudNarratorsFor(model).map((n) => ({
        id: n.id,
        name: n.name,
        meta: `${n.gender}${n.steerable ? " · Steerable" : ""}`,
        description: n.description,
      }))
    : localVoices.map((v) => ({
        id: v.id,
        name: v.displayName,
        meta: `${languageLabel(v.language)} · ${genderLabel(v.gender)}`,
        description: v.description,
      }));
  return (
    <Sheet
      title="Choose narrator"
      badge={cloud ? "Cloud" : undefined}
      onClose={onClose}
      sub={
        cloud
          ? "OpenAI TTS voice — RVC converts to your target voice"
          : "Local Kokoro voice — RVC converts to your target voice"
      }
    >
      <div class="qm-narrator-list">
        {rows.map((r) => (
          <button
            key={r.id}
            type="button"
            class={`qm-narrator-row${r.id === chosenId ? " is-chosen" : ""}`}
            data-narrator-id={r.id}
            aria-pressed={r.id === chosenId}
            onClick={() => onPick(r.id)}
          >
            <NarratorAvatar id={r.id} name={r.name} engine={engine} size={36} />
            <span class="qm-narrator-text">
              <span class="qm-narrator-name">{r.name}</span>
              <span class="qm-narrator-meta">{r.meta}</span>
              <span class="qm-narrator-desc">{r.description}</span>
            </span>
          </button>
        ))}
      </div>
    </Sheet>
  );
}
