import { useStore } from "../util/store";
import type { PageContext } from "../state/page";
import type { StoreLike } from "../util/store";
import { dismissUpdate, formatBytes, installUpdate, restartApp, type UpdateSlice } from "./updater";

function Close({ update }: { update: StoreLike<UpdateSlice> }) {
  return (
    <button
      type="button"
      class="qm-update-close"
      aria-label="Dismiss update banner"
      onClick={() => dismissUpdate(update)}
    >
      ×
    </button>
  );
}

/** The update banner above the header; hidden while idle, checking or up to date. */
export function UpdateBanner({ ctx }: { ctx: PageContext }) {
  const { state: s } = useStore(ctx.update);
  switch (s.kind) {
    case "available":
      return (
        <div class="qm-update-banner" role="status">
          <div class="qm-update-text">
            <strong>Velmorra v{s.version} available</strong>
            <span class="qm-update-detail">{s.notes.split(/\r?\n/)[0] || `Current: v${s.currentVersion}`}</span>
          </div>
          <button type="button" class="qm-btn qm-btn-start" onClick={() => void installUpdate(ctx.update)}>
            Update now
          </button>
          <Close update={ctx.update} />
        </div>
      );
    case "downloading": {
      const fraction = s.total ? Math.min(1, s.received / s.total) : 0.12;
      const amount = s.total ? ` · ${Math.round((s.received / s.total) * 100)}%` : ` · ${formatBytes(s.received)}`;
      return (
        <div class="qm-update-banner" role="status">
          <div class="qm-update-text">
            <strong>
              Downloading v{s.version}
              {amount}
            </strong>
            <div
              class="qm-update-bar"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(fraction * 100)}
            >
              <div class="qm-update-bar-fill" style={{ width: `${fraction * 100}%` }} />
            </div>
          </div>
        </div>
      );
    }
    case "installing":
      return (
        <div class="qm-update-banner" role="status">
          <div class="qm-update-text">
            <strong>Installing v{s.version}…</strong>
          </div>
        </div>
      );
    case "ready":
      return (
        <div class="qm-update-banner" role="status">
          <div class="qm-update-text">
            <strong>Update installed — restart to use v{s.version}</strong>
            <span class="qm-update-detail">Save your work first — restart will close the app.</span>
          </div>
          <button type="button" class="qm-btn qm-btn-start" onClick={() => void restartApp()}>
            Restart
          </button>
          <Close update={ctx.update} />
        </div>
      );
    case "error":
      return (
        <div class="qm-update-banner is-error" role="alert">
          <div class="qm-update-text">
            <strong>Update check failed</strong>
            <span class="qm-update-detail">{s.message}</span>
          </div>
          <Close update={ctx.update} />
        </div>
      );
    default:
      return null;
  }
}
