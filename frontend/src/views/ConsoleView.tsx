import type { PageContext } from "../app/context";
import { CoverArt } from "../components/CoverArt";
import { RoutingStrip } from "../components/RoutingStrip";
import { useStore } from "../util/store";

function buildStamp(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(now.getMonth() + 1)}.${two(now.getDate())}`;
}

/** The Console: routing strip, voice stage and Library. */
export function ConsoleView({ ctx }: { ctx: PageContext }) {
  const engine = useStore(ctx.engine.store);
  const ui = useStore(ctx.ui);
  const voice = ui.library.find((v) => v.id === engine.selectedModId) ?? null;
  const running = engine.runtimeState.kind === "running";
  return (
    <div class="qm-view qm-console" data-view="dashboard">
      <RoutingStrip status={engine.routingStatus} />
      <main class="qm-console-main">
        {voice ? (
          <section class="qm-stage qm-stage-voice" aria-label="Voice stage">
            <div class="qm-stage-glow" aria-hidden="true" />
            <CoverArt voiceId={voice.id} size={196} glyph />
            <div class="qm-stage-identity">
              <span class="qm-eyebrow">{running ? "Now performing" : "Active voice"}</span>
              <h1 class="qm-stage-name">{voice.name}</h1>
              <span class="qm-stage-meta">
                {voice.modelType} · {voice.category.toLowerCase()}
                {voice.indexPath ? " · with retrieval index" : ""}
              </span>
              {voice.description && <p class="qm-stage-text">{voice.description}</p>}
            </div>
          </section>
        ) : (
          <section class="qm-stage qm-stage-empty">
            <div class="qm-stage-glow" aria-hidden="true" />
            <h1 class="qm-stage-title">Setting up your voices</h1>
            <p class="qm-stage-text">
              Velmorra converts your microphone in real time. Your starter voices download automatically on first
              launch — pick one from the Library to begin.
            </p>
          </section>
        )}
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
