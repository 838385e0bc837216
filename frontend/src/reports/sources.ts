import type { PageContext } from "../state/page";
import { EVENT_ENGINE_RECOVERED, listenEvent } from "../bridge/events";
import { describeError, describeRejection, raiseReport } from "./report";

interface RecoveredPayload {
  cause?: unknown;
  description?: unknown;
  success?: unknown;
}

/**
 * Raises reports from the engine's last error, the engine's recoveries and
 * uncaught script errors. Answers the function that stops listening.
 */
export function connectReportSources(ctx: PageContext): () => void {
  let lastError = ctx.engine.store.get().lastError;
  const stopEngine = ctx.engine.store.subscribe((s) => {
    if (s.lastError === lastError) return;
    lastError = s.lastError;
    if (s.lastError === null || s.lastError === "") return;
    const explained = s.lastErrorDetail !== null;
    raiseReport(ctx.reports, {
      source: "engine",
      title: "The voice engine ran into a problem",
      message: explained ? s.lastErrorDetail! : s.lastError,
      context: { selectedModId: s.selectedModId, isRunning: s.runtimeState.kind === "running" },
      ...(explained ? { plain: s.lastError, retryable: false } : {}),
    });
  });

  const onError = (event: ErrorEvent) => {
    const message = event.error instanceof Error ? describeError(event.error) : event.message;
    raiseReport(ctx.reports, {
      source: "javascript",
      title: "Unexpected error",
      message,
      context: { filename: event.filename, lineno: event.lineno, colno: event.colno },
    });
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    raiseReport(ctx.reports, {
      source: "javascript",
      title: "Background task failed",
      message: describeRejection(event.reason),
    });
  };
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);

  let stopRecovered: (() => void) | null = null;
  let closed = false;
  void listenEvent<RecoveredPayload>(EVENT_ENGINE_RECOVERED, (p) => {
    const success = p?.success === true;
    const cause = String(p?.cause ?? "");
    console.warn("[quorvane] engine recovery:", p);
    raiseReport(ctx.reports, {
      source: "recovery",
      title: success ? "The engine restarted automatically" : "Engine recovery failed",
      message: `${cause}: ${String(p?.description ?? "")}`,
      context: { cause, success },
    });
  })
    .then((stop) => (closed ? stop() : (stopRecovered = stop)))
    .catch((err) => console.warn("[quorvane] cannot listen for engine recovery:", err));

  return () => {
    closed = true;
    stopEngine();
    stopRecovered?.();
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  };
}
