import { useEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { CoverArt } from "../components/CoverArt";
import { useStore } from "../util/store";
import { chooseVoice } from "../voices/operations";
import { meanDownloadingPercent, orderedEntries, panelHeading, type DownloadEntry } from "./model";
import { dismissEntry } from "./premium";
import "./premium.css";

const LEAVE_MS = 260;

function EntryRow({ ctx, entry }: { ctx: PageContext; entry: DownloadEntry }) {
  const state =
    entry.status === "downloading" ? `${entry.percent}%` : entry.status === "completed" ? "Ready" : "Failed";
  return (
    <li class={`qm-dl-row is-${entry.status}`} data-voice-id={entry.voiceId}>
      <CoverArt voiceId={entry.voiceId} size={36} />
      <div class="qm-dl-body">
        <div class="qm-dl-head">
          <span class="qm-dl-name">{entry.voiceName}</span>
          <span class="qm-dl-state">{state}</span>
        </div>
        {entry.status === "error" ? (
          <p class="qm-dl-error">{entry.errorMessage}</p>
        ) : (
          <div class="qm-dl-bar">
            <span style={{ width: `${entry.status === "completed" ? 100 : entry.percent}%` }} />
          </div>
        )}
      </div>
      {entry.status === "error" && (
        <button
          type="button"
          class="qm-dl-retry"
          aria-label={`Retry downloading ${entry.voiceName}`}
          onClick={() => void chooseVoice(ctx, entry.voiceId)}
        >
          Retry
        </button>
      )}
      {entry.status !== "downloading" && (
        <button
          type="button"
          class="qm-dl-dismiss"
          aria-label={`Dismiss ${entry.voiceName}`}
          onClick={() => dismissEntry(ctx, entry.voiceId)}
        >
          ×
        </button>
      )}
    </li>
  );
}

/** Premium downloads in a corner panel; it slides away after the last entry goes. */
export function DownloadPanel({ ctx }: { ctx: PageContext }) {
  const { entries } = useStore(ctx.premium);
  const [collapsed, setCollapsed] = useState(false);
  // the last entries stay drawn while the panel leaves
  const last = useRef<DownloadEntry[]>([]);
  if (entries.length > 0) last.current = entries;
  const empty = entries.length === 0;
  const [gone, setGone] = useState(empty);
  useEffect(() => {
    if (!empty) {
      setGone(false);
      return;
    }
    const timer = setTimeout(() => setGone(true), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [empty]);

  if (empty && (gone || last.current.length === 0)) return null;
  const shown = empty ? last.current : entries;
  const leaving = empty;
  const mean = meanDownloadingPercent(shown);
  return (
    <section class={`qm-dl-panel${leaving ? " is-leaving" : ""}`} role="region" aria-label="Voice downloads">
      <button type="button" class="qm-dl-toggle" aria-expanded={!collapsed} onClick={() => setCollapsed((c) => !c)}>
        <span class="qm-dl-heading">{panelHeading(shown)}</span>
        {collapsed && mean !== null && <span class="qm-dl-mean">{`${mean}%`}</span>}
        <span class="qm-dl-chevron" aria-hidden="true">
          {collapsed ? "▴" : "▾"}
        </span>
      </button>
      {!collapsed && (
        <ul class="qm-dl-list">
          {orderedEntries(shown).map((e) => (
            <EntryRow key={e.voiceId} ctx={ctx} entry={e} />
          ))}
        </ul>
      )}
    </section>
  );
}
