import "./console.css";
import { useEffect } from "preact/hooks";
import type { PageContext } from "../state/page";
import { CHUNK_SIZE_CHANGED, raise } from "../app/windowEvents";
import { useStore } from "../util/store";

export const NOTICE_SHOWN_MS = 10_000;
export const NOTICE_LEAVE_MS = 240;

/** Floats over every view after the engine moved its chunk size on its own. */
export function AutoAdjustNotice({ ctx }: { ctx: PageContext }) {
  const store = ctx.console;
  const { notice } = useStore(store);
  const serial = notice?.serial ?? 0;

  const close = () => {
    const current = store.get().notice;
    if (!current || current.leaving) return;
    store.set({ notice: { ...current, leaving: true } });
    setTimeout(() => {
      if (store.get().notice?.serial === current.serial) store.set({ notice: null });
    }, NOTICE_LEAVE_MS);
  };

  useEffect(() => {
    if (serial === 0) return;
    const timer = setTimeout(() => {
      if (store.get().notice?.serial === serial) close();
    }, NOTICE_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [serial]);

  if (!notice) return null;
  const up = notice.event.direction === "up";
  const undo = () => {
    ctx.engine.service
      .setChunkSizeOverrideMs(notice.baselineMs)
      .catch((err) => console.warn("[quorvane] auto-adjust undo failed:", err));
    raise(CHUNK_SIZE_CHANGED, notice.baselineMs);
    close();
  };
  return (
    <div
      class={`qm-notice${notice.leaving ? " is-leaving" : ""}`}
      role="status"
      aria-live="polite"
      data-direction={notice.event.direction}
    >
      <div class="qm-notice-text">
        <strong>{up ? "Latency auto-adjusted" : "Latency restored"}</strong>
        <span>
          {up
            ? `The system was stuttering, so we bumped your latency to ${notice.event.toMs} ms for stability.`
            : `Load lightened, so we stepped your latency back down to ${notice.event.toMs} ms.`}
        </span>
      </div>
      {up && (
        <button type="button" class="qm-btn qm-btn-ghost" onClick={undo}>
          Undo
        </button>
      )}
      <button type="button" class="qm-icon-btn" aria-label="Close" onClick={close}>
        ×
      </button>
    </div>
  );
}
