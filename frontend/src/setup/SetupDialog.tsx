import { useRef } from "preact/hooks";
import { CoverArt } from "../components/CoverArt";
import { useFocusTrap } from "../util/useFocusTrap";
import { useStore } from "../util/store";
import {
  chipText,
  counts,
  footerText,
  overallPercent,
  pillText,
  rowPercent,
  type SetupRow,
  type SetupRunner,
} from "./setup";
import "./setup.css";

function Row({ row, current }: { row: SetupRow; current: boolean }) {
  const { state } = row;
  const failed = state.kind === "failed";
  const width = failed ? 100 : rowPercent(state);
  return (
    <li class={`qm-setup-row is-${state.kind}${current ? " is-current" : ""}`} data-voice-id={row.voice.id}>
      <CoverArt voiceId={row.voice.id} size={48} />
      <div class="qm-setup-row-body">
        <div class="qm-setup-row-head">
          <span class="qm-setup-name">{row.voice.name}</span>
          <span class="qm-setup-chip">{chipText(state)}</span>
        </div>
        <div
          class={`qm-setup-bar${failed ? " is-failed" : ""}`}
          role="progressbar"
          aria-label={`${row.voice.name} download`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={width}
        >
          <span style={{ width: `${width}%` }} />
        </div>
        {failed && <p class="qm-setup-error">{state.error}</p>}
      </div>
    </li>
  );
}

/** The starter set-up: a dialog while voices download, a pill when sent to the background. */
export function SetupDialog({ setup }: { setup: SetupRunner }) {
  const s = useStore(setup.store);
  const box = useRef<HTMLDivElement>(null);
  const shown = s.phase !== "loading" && s.phase !== "closed";
  useFocusTrap(box, shown && (s.phase === "error" || !s.minimised));
  if (!shown) return null;

  if (s.phase === "error") {
    return (
      <div class="qm-modal-backdrop">
        <div
          ref={box}
          class="qm-modal qm-setup"
          role="dialog"
          aria-modal="true"
          aria-label="Couldn't reach the voice catalog"
          tabIndex={-1}
        >
          <h2 class="qm-modal-title">Couldn't reach the voice catalog</h2>
          <p class="qm-setup-fault">{s.error}</p>
          <p class="qm-modal-sub qm-setup-hint">
            You can still use Velmorra — import a voice mod from the Library or check your internet connection and
            relaunch.
          </p>
          <div class="qm-modal-foot">
            <button type="button" class="qm-btn qm-btn-start" onClick={setup.close}>
              Continue without starter voices
            </button>
          </div>
        </div>
      </div>
    );
  }

  const { done, total } = counts(s.rows);
  if (s.minimised) {
    const percent = overallPercent(s.rows);
    return (
      <button
        type="button"
        class="qm-setup-pill"
        aria-label={`Expand voice download — ${done} of ${total} done`}
        onClick={setup.expand}
      >
        <span class="qm-setup-pill-text">{pillText(s)}</span>
        <span class="qm-setup-pill-count">{`${done}/${total}`}</span>
        <span class="qm-setup-pill-bar">
          <span style={{ width: `${percent}%` }} />
        </span>
      </button>
    );
  }

  return (
    <div class="qm-modal-backdrop">
      <div
        ref={box}
        class="qm-modal qm-setup"
        role="dialog"
        aria-modal="true"
        aria-label="Setting up your voices"
        tabIndex={-1}
      >
        <h2 class="qm-modal-title">Setting up your voices</h2>
        <p class="qm-modal-sub">This only happens once. About 2 minutes on a typical connection.</p>
        <ul class="qm-setup-rows">
          {s.rows.map((row) => (
            <Row key={row.voice.id} row={row} current={row.voice.id === s.currentId} />
          ))}
        </ul>
        <div class="qm-modal-foot qm-setup-foot">
          <span class="qm-setup-summary">{footerText(s.rows)}</span>
          <button type="button" class="qm-btn qm-btn-ghost" onClick={setup.minimise}>
            Download in background
          </button>
        </div>
      </div>
    </div>
  );
}
