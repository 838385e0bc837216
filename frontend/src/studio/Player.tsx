import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { CoverArt } from "../components/CoverArt";
import { clipAudioUrl, type ClipVersion } from "./audio";
import { barHeights, formatTime, type ClipMeta } from "./model";

interface Sources {
  clipId: string;
  modified: string;
  original: string | null;
}

/**
 * The current clip's audio: the converted version first, the raw one for the A/B
 * switch when it can be had. Null until the converted audio is ready or when it
 * fails; each failed read goes to `onError`.
 */
export function useClipSources(clip: ClipMeta | null, onError: (rejection: unknown) => void): Sources | null {
  const [sources, setSources] = useState<Sources | null>(null);
  const reportError = useRef(onError);
  reportError.current = onError;
  useEffect(() => {
    setSources(null);
    if (!clip) return;
    let live = true;
    const id = clip.id;
    void Promise.allSettled([clipAudioUrl(id, "modified"), clipAudioUrl(id, "original")]).then(
      ([modified, original]) => {
        if (!live) return;
        // a rejected read says why in the error strip; without the raw audio the clip still plays
        if (modified.status === "rejected") {
          console.warn(`[velmorra] clip ${id} audio unavailable:`, modified.reason);
          reportError.current(modified.reason);
          return;
        }
        if (original.status === "rejected") {
          console.warn(`[velmorra] clip ${id} source audio unavailable:`, original.reason);
          reportError.current(original.reason);
        }
        setSources({
          clipId: id,
          modified: modified.value,
          original: original.status === "fulfilled" ? original.value : null,
        });
      },
    );
    return () => {
      live = false;
    };
  }, [clip?.id]);
  return sources && clip && sources.clipId === clip.id ? sources : null;
}

interface PlayerProps {
  clip: ClipMeta;
  sources: Sources;
  onRename(): void;
  onSave(): void;
  onDelete(): void;
}

export function ResultPlayer({ clip, sources, onRename, onSave, onDelete }: PlayerProps) {
  const audio = useRef<HTMLAudioElement>(null);
  const [version, setVersion] = useState<ClipVersion>("modified");
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  // where to continue after a version switch, applied once the new audio knows its length
  const resume = useRef<{ at: number; play: boolean } | null>(null);
  const bars = useMemo(() => barHeights(clip.id), [clip.id]);

  useEffect(() => {
    setVersion("modified");
    setPlaying(false);
    setTime(0);
    setDuration(0);
    resume.current = null;
  }, [clip.id]);

  const src = version === "original" && sources.original ? sources.original : sources.modified;

  function switchTo(next: ClipVersion) {
    if (next === version) return;
    const el = audio.current;
    if (el) resume.current = { at: el.currentTime, play: !el.paused };
    setVersion(next);
  }

  function onLoaded() {
    const el = audio.current;
    if (!el) return;
    setDuration(el.duration);
    const r = resume.current;
    resume.current = null;
    if (!r) return;
    el.currentTime = Number.isFinite(el.duration) ? Math.min(r.at, el.duration) : r.at;
    setTime(el.currentTime);
    if (r.play) void el.play().catch((err) => console.warn("[velmorra] clip playback failed:", err));
  }

  function toggle() {
    const el = audio.current;
    if (!el) return;
    if (el.paused) void el.play().catch((err) => console.warn("[velmorra] clip playback failed:", err));
    else el.pause();
  }

  function seek(value: number) {
    const el = audio.current;
    if (!el || !Number.isFinite(el.duration) || el.duration <= 0) return;
    el.currentTime = (value / 1000) * el.duration;
    setTime(el.currentTime);
  }

  const shownDuration = Number.isFinite(duration) && duration > 0 ? duration : clip.durationS;
  const fraction = shownDuration > 0 ? Math.min(1, time / shownDuration) : 0;
  const filled = fraction * 64;

  return (
    <section class="qm-studio-player" aria-label="Result player" data-clip-id={clip.id}>
      <audio
        ref={audio}
        src={src}
        preload="auto"
        onLoadedMetadata={onLoaded}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onTimeUpdate={(e) => setTime((e.target as HTMLAudioElement).currentTime)}
      />
      <div class="qm-player-top">
        <CoverArt voiceId={clip.targetVoiceId} size={56} />
        <div class="qm-player-info">
          <div class="qm-player-title">{clip.title}</div>
          <div class="qm-player-meta">
            <span>{clip.targetVoiceName}</span>
            <span>{formatTime(clip.durationS)}</span>
            <span>{`${(clip.sampleRate / 1000).toFixed(1)} kHz`}</span>
          </div>
        </div>
        <div class="qm-player-actions">
          <button type="button" class="qm-btn qm-btn-ghost qm-btn-small" onClick={onRename}>
            Rename
          </button>
          <button type="button" class="qm-btn qm-btn-ghost qm-btn-small" onClick={onSave}>
            Save
          </button>
          <button type="button" class="qm-btn qm-btn-danger qm-btn-small" onClick={onDelete}>
            Delete
          </button>
        </div>
      </div>
      {sources.original && (
        <div class="qm-ab-switch" role="group" aria-label="Version">
          <button
            type="button"
            class={`qm-ab-option${version === "modified" ? " is-on" : ""}`}
            aria-pressed={version === "modified"}
            onClick={() => switchTo("modified")}
          >
            <span class="qm-ab-name">Modified</span>
            <span class="qm-ab-hint">RVC + mastering</span>
          </button>
          <button
            type="button"
            class={`qm-ab-option${version === "original" ? " is-on" : ""}`}
            aria-pressed={version === "original"}
            onClick={() => switchTo("original")}
          >
            <span class="qm-ab-name">Original</span>
            <span class="qm-ab-hint">raw TTS source</span>
          </button>
        </div>
      )}
      <div class="qm-player-deck">
        <button type="button" class="qm-play-btn" aria-label={playing ? "Pause" : "Play"} onClick={toggle}>
          {playing ? "❚❚" : "▶"}
        </button>
        <div class="qm-player-wave">
          <div class="qm-wave-bars" aria-hidden="true">
            {bars.map((h, i) => (
              <span key={i} class={i < filled ? "is-played" : ""} style={{ height: `${h * 100}%` }} />
            ))}
          </div>
          <input
            type="range"
            class="qm-seek"
            min={0}
            max={1000}
            step={1}
            aria-label="Seek"
            value={Math.round(fraction * 1000)}
            onInput={(e) => seek(Number((e.target as HTMLInputElement).value))}
          />
        </div>
        <span class="qm-player-time">
          <span class="qm-time-now">{formatTime(time)}</span> /{" "}
          <span class="qm-time-total">{formatTime(shownDuration)}</span>
        </span>
      </div>
    </section>
  );
}
