import type { PageContext } from "../app/context";
import { RoutingStrip } from "../components/RoutingStrip";
import { useStore } from "../util/store";

function buildStamp(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(now.getMonth() + 1)}.${two(now.getDate())}`;
}

/** The Console: routing strip, voice stage and Library. */
export function ConsoleView({ ctx }: { ctx: PageContext }) {
  const engine = useStore(ctx.engine.store);
  return (
    <div class="qm-view qm-console" data-view="dashboard">
      <RoutingStrip status={engine.routingStatus} />
      <main class="qm-console-main">
        <section class="qm-stage qm-stage-empty">
          <div class="qm-stage-glow" aria-hidden="true" />
          <h1 class="qm-stage-title">Setting up your voices</h1>
          <p class="qm-stage-text">
            Velmorra converts your microphone in real time. Your starter voices download automatically on first launch —
            pick one from the Library to begin.
          </p>
        </section>
        <section class="qm-panel qm-library-placeholder" aria-label="Library">
          <h2 class="qm-panel-title">Library</h2>
        </section>
      </main>
      <footer class="qm-footer">
        <span>48 kHz · WASAPI</span>
        <span class="qm-footer-divider">·</span>
        <span>build {buildStamp(new Date())}</span>
      </footer>
    </div>
  );
}
