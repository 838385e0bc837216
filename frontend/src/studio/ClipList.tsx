import { useEffect, useState } from "preact/hooks";
import { CoverArt } from "../components/CoverArt";
import { ageText, CLIP_CAP, formatTime, type ClipMeta } from "./model";

/** "Recent clips": newest first, a click makes a clip current, the × deletes it at once. */
export function ClipList({
  clips,
  currentId,
  onPick,
  onDelete,
}: {
  clips: readonly ClipMeta[];
  currentId: string | null;
  onPick(clip: ClipMeta): void;
  onDelete(clip: ClipMeta): void;
}) {
  // ages move on while the list is shown
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  const nowSeconds = Math.floor(now / 1000);

  return (
    <section class="qm-clip-list" aria-label="Recent clips">
      <div class="qm-clip-list-head">
        <h2 class="qm-clip-list-title">Recent clips</h2>
        <span class="qm-clip-count">{`${clips.length} / ${CLIP_CAP}`}</span>
      </div>
      {clips.length === 0 ? (
        <div class="qm-clip-empty">
          <p class="qm-clip-empty-title">No clips yet</p>
          <p class="qm-clip-empty-text">Generate your first clip with the button below.</p>
        </div>
      ) : (
        <ul class="qm-clip-rows">
          {clips.map((c) => (
            <li key={c.id} class={`qm-clip-row${c.id === currentId ? " is-current" : ""}`} data-clip-id={c.id}>
              <button
                type="button"
                class="qm-clip-main"
                title="Click to play"
                aria-current={c.id === currentId ? "true" : undefined}
                onClick={() => onPick(c)}
              >
                <span class="qm-clip-cover">
                  <CoverArt voiceId={c.targetVoiceId} size={40} />
                  <span class="qm-clip-play" aria-hidden="true">
                    ▶
                  </span>
                </span>
                <span class="qm-clip-text">
                  <span class="qm-clip-title">{c.title}</span>
                  <span class="qm-clip-meta">{`${c.targetVoiceName} · ${formatTime(c.durationS)} · ${ageText(c.createdAt, nowSeconds)}`}</span>
                </span>
              </button>
              <button
                type="button"
                class="qm-clip-delete"
                title="Delete clip"
                aria-label={`Delete ${c.title}`}
                onClick={() => onDelete(c)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
