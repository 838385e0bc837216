import { useEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { loadClipboard } from "../bridge/facilities";
import { useFocusTrap } from "../util/useFocusTrap";
import { useStore } from "../util/store";
import { dismissReport, reportText, type ReportSource } from "./report";

const HEADS: Record<ReportSource, { badge: string; heading: string; subtitle: string }> = {
  engine: {
    badge: "Engine error",
    heading: "The voice engine ran into a problem",
    subtitle:
      "Try clicking Try again. If it keeps happening, copy the report below and send it along with your bug write-up.",
  },
  recovery: {
    badge: "Engine recovery",
    heading: "The engine restarted automatically",
    subtitle: "You may have heard a brief audio gap. The engine is running again now.",
  },
  javascript: {
    badge: "App error",
    heading: "Something went wrong in the app",
    subtitle: "The voice changer should still work — but please copy the report so we can fix this.",
  },
};

// A failed recovery must not claim the engine is running again.
const FAILED_RECOVERY = {
  badge: "Engine recovery",
  heading: "Engine recovery failed",
  subtitle:
    "The engine could not restart on its own. Start it again from the header, and copy the report if it keeps happening.",
};

export function ErrorReportDialog({ ctx }: { ctx: PageContext }) {
  const { current } = useStore(ctx.reports);
  const [details, setDetails] = useState(false);
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, current !== null);

  useEffect(() => {
    setDetails(false);
    setCopy("idle");
  }, [current]);

  useEffect(() => {
    if (copy === "idle") return;
    const t = setTimeout(() => setCopy("idle"), copy === "copied" ? 2000 : 2500);
    return () => clearTimeout(t);
  }, [copy]);

  if (!current) return null;
  const failedRecovery = current.source === "recovery" && current.context?.success === false;
  const head = failedRecovery ? FAILED_RECOVERY : HEADS[current.source];
  const text = reportText(current, navigator.userAgent);

  function dismiss() {
    if (current?.source === "engine") ctx.engine.clearError();
    dismissReport(ctx.reports);
  }
  function tryAgain() {
    dismissReport(ctx.reports);
    ctx.engine.clearError();
    void ctx.engine.toggle();
  }
  async function copyReport() {
    try {
      const m = await loadClipboard();
      await m.copyText(text);
      setCopy("copied");
    } catch {
      setCopy("failed");
    }
  }

  return (
    <div class="qm-modal-backdrop" onClick={dismiss}>
      <div
        ref={box}
        class="qm-modal qm-report"
        role="alertdialog"
        aria-modal="true"
        aria-label={head.heading}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        <button type="button" class="qm-modal-close" aria-label="Dismiss" onClick={dismiss}>
          ×
        </button>
        <span class={`qm-badge qm-badge-${current.source}`}>{head.badge}</span>
        <h2 class="qm-modal-title">{head.heading}</h2>
        <p class="qm-modal-sub">{current.plain ?? head.subtitle}</p>
        <button type="button" class="qm-link" aria-expanded={details} onClick={() => setDetails((d) => !d)}>
          {details ? "Hide technical details" : "Show technical details"}
        </button>
        {details && <pre class="qm-report-text">{text}</pre>}
        <div class="qm-modal-foot">
          <button type="button" class="qm-btn qm-btn-ghost" onClick={() => void copyReport()}>
            {copy === "copied" ? "Copied to clipboard" : copy === "failed" ? "Copy failed" : "Copy report"}
          </button>
          {current.source === "engine" && current.retryable !== false && (
            <button type="button" class="qm-btn qm-btn-start" onClick={tryAgain}>
              Try again
            </button>
          )}
          <button type="button" class="qm-btn qm-btn-ghost" onClick={dismiss}>
            Dismiss
          </button>
        </div>
      </div>
    </div>
  );
}
