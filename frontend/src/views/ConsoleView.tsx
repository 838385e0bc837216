import { useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { audioSystemName } from "../app/platform";
import { RoutingStrip } from "../components/RoutingStrip";
import { CableBanner } from "../console/CableBanner";
import { TransportButton, VoiceStage, type Gates } from "../console/VoiceStage";
import { useSelected } from "../console/useSelected";
import { LibraryGrid } from "../library/LibraryGrid";
import { readTuning, updateTuning } from "../storage/tuning";
import { useStore } from "../util/store";
import { findVoice } from "../voices/known";

function buildStamp(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(now.getMonth() + 1)}.${two(now.getDate())}`;
}

/**
 * Each applied gate change goes to the engine without waiting (off as -Infinity,
 * which the shell carries as null) and into the stored tuning.
 */
function applyGate(ctx: PageContext, which: "input" | "output", db: number | null) {
  const service = ctx.engine.service;
  const send = which === "input" ? service.setInputGateThresholdDb : service.setOutputGateThresholdDb;
  send
    .call(service, db === null ? Number.NEGATIVE_INFINITY : db)
    .catch((err) => console.warn(`[quorvane] ${which} gate apply failed:`, err));
  updateTuning(which === "input" ? "inputGateDb" : "outputGateDb", db);
}

function EmptyStageTransport({ ctx }: { ctx: PageContext }) {
  return <TransportButton ctx={ctx} engine={useStore(ctx.engine.store)} />;
}

/** The Console: cable banner, routing strip, voice stage and Library. */
export function ConsoleView({ ctx }: { ctx: PageContext }) {
  const selectedModId = useSelected(ctx.engine.store, (s) => s.selectedModId);
  const routingStatus = useSelected(ctx.engine.store, (s) => s.routingStatus);
  const ui = useStore(ctx.ui);
  // an engine without a voice still runs (a run that outlived its voice): it can always be stopped here
  const running = useSelected(ctx.engine.store, (s) => s.runtimeState.kind === "running");
  const voice = findVoice(ui.library, ui.premiumVoices, selectedModId);
  const [gates, setGates] = useState<Gates>(() => {
    const t = readTuning();
    return { input: t.inputGateDb, output: t.outputGateDb };
  });
  const onGate = (which: "input" | "output", db: number | null) => {
    setGates((g) => ({ ...g, [which]: db }));
    applyGate(ctx, which, db);
  };

  return (
    <div class="qm-view qm-console" data-view="dashboard">
      <CableBanner ctx={ctx} />
      <RoutingStrip status={routingStatus} />
      <main class="qm-console-main">
        {voice ? (
          <VoiceStage ctx={ctx} voice={voice} gates={gates} onGate={onGate} />
        ) : (
          <section class="qm-stage qm-stage-empty">
            <div class="qm-stage-glow" aria-hidden="true" />
            <h1 class="qm-stage-title">Setting up your voices</h1>
            <p class="qm-stage-text">
              Velmorra converts your microphone in real time. Your starter voices download automatically on first launch
              — pick one from the Library to begin.
            </p>
            {running && (
              <div class="qm-transport-row">
                <EmptyStageTransport ctx={ctx} />
              </div>
            )}
          </section>
        )}
        <LibraryGrid ctx={ctx} />
      </main>
      <footer class="qm-footer">
        <span>48 kHz · {audioSystemName(ui.engineInfo.audioServer)}</span>
        <span class="qm-footer-divider">·</span>
        <span>build {buildStamp(new Date())}</span>
      </footer>
    </div>
  );
}
