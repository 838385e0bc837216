import "./console.css";
import type { PageContext } from "../state/page";
import { devicesOf } from "../app/devices";
import { CoverArt } from "../components/CoverArt";
import { PlayIcon, SpeakerIcon, SpinnerIcon, StopIcon } from "../components/icons";
import type { PageEngineState } from "../engine/pageEngine";
import { useStore } from "../util/store";
import type { VoiceRecord } from "../voices/library";
import { ChunkSizeChip } from "./ChunkSizeChip";
import { HeadphonesIcon } from "./icons";
import { latencyReadout } from "./latencyReadout";
import { LevelMeter } from "./LevelMeter";
import { listenInCandidate } from "./listenIn";
import { TuningSliders } from "./TuningSliders";
import { useSelected } from "./useSelected";
import { pttState, pttText } from "../hotkeys/pushToTalk";

export interface Gates {
  input: number | null;
  output: number | null;
}

interface StageProps {
  ctx: PageContext;
  voice: VoiceRecord;
  gates: Gates;
  onGate(which: "input" | "output", db: number | null): void;
}

function transportText(running: boolean, busy: boolean): { label: string; hint: string } {
  if (busy && running) return { label: "Stopping", hint: "one moment" };
  if (busy) return { label: "Starting", hint: "one moment" };
  if (running) return { label: "Stop", hint: "click to stop" };
  return { label: "Start", hint: "click to begin" };
}

function MuteButton({ ctx, engine, running }: { ctx: PageContext; engine: PageEngineState; running: boolean }) {
  const title = engine.muted
    ? "Output is muted — click to unmute (or use your global hotkey)"
    : running
      ? "Mute the converted output"
      : "Pre-mute output (will be silent when engine starts)";
  return (
    <button
      type="button"
      class={`qm-stage-btn${engine.muted ? " is-muted" : ""}`}
      title={title}
      aria-label={engine.muted ? "Unmute output" : "Mute output"}
      aria-pressed={engine.muted}
      onClick={() => ctx.engine.setMuted(!engine.muted)}
    >
      <SpeakerIcon muted={engine.muted} />
      {engine.muted ? "Muted" : "Mute"}
    </button>
  );
}

function ListenInButton({ ctx, engine }: { ctx: PageContext; engine: PageEngineState }) {
  const devices = useStore(ctx.devices.store);
  const on = !!engine.routingStatus?.monitoringDeviceId;
  const candidate = listenInCandidate(devicesOf(devices.devices, "output"), devices.outputId);
  const title = on
    ? "Stop listening to your voice locally"
    : candidate
      ? `Listen on ${candidate.label}`
      : "No listen-in device available";
  const toggle = async () => {
    const target = on ? null : (candidate?.id ?? null);
    const result = await ctx.engine.run(() => ctx.engine.service.setMonitoringDevice(target));
    if (result.ok) await ctx.devices.refreshRoutingStatus();
  };
  return (
    <button
      type="button"
      class={`qm-stage-btn${on ? " is-on" : ""}`}
      title={title}
      aria-pressed={on}
      disabled={!on && !candidate}
      onClick={() => void toggle()}
    >
      <HeadphonesIcon />
      {on ? "Listening" : "Listen In"}
    </button>
  );
}

/** Start or stop, with its hint; toggles the engine. */
export function TransportButton({ ctx, engine }: { ctx: PageContext; engine: PageEngineState }) {
  const running = engine.runtimeState.kind === "running";
  const busy = engine.busy > 0;
  const transport = transportText(running, busy);
  return (
    <button
      type="button"
      class={`qm-transport-btn${running ? " is-running" : ""}${busy ? " is-busy" : ""}`}
      aria-label={running ? "Stop engine" : "Start engine"}
      disabled={busy}
      onClick={() => void ctx.engine.toggle()}
    >
      <span class="qm-transport-icon">{busy ? <SpinnerIcon /> : running ? <StopIcon /> : <PlayIcon />}</span>
      <span class="qm-transport-text">
        <span class="qm-transport-label">{transport.label}</span>
        <span class="qm-transport-hint">{transport.hint}</span>
      </span>
    </button>
  );
}

/** While push-to-talk mode is on: whether the talk key is held, or that none is bound. */
function PttIndicator({ ctx, engine }: { ctx: PageContext; engine: PageEngineState }) {
  const pttKey = useSelected(ctx.ui, (s) => s.pttKey);
  const state = pttState(engine.pttEnabled, pttKey, engine.pttHeld);
  const text = pttText(state);
  if (text === null) return null;
  return (
    <div class={`qm-ptt qm-ptt-${state.kind}`} role="status" aria-label="Push-to-talk">
      <span class="qm-ptt-dot" aria-hidden="true" />
      {text}
    </div>
  );
}

/** The selected voice: identity, meters with gates, transport, tuning and the chunk-size chip. */
export function VoiceStage({ ctx, voice, gates, onGate }: StageProps) {
  const engine = useStore(ctx.engine.store);
  const peaks = useStore(ctx.console);
  const running = engine.runtimeState.kind === "running";
  const readout = latencyReadout(running, engine.latencyMs);

  return (
    <section class="qm-stage qm-stage-voice" aria-label="Voice stage">
      <div class="qm-stage-clip" aria-hidden="true">
        <div class="qm-stage-glow" />
      </div>
      <div class="qm-stage-chunk">
        <ChunkSizeChip ctx={ctx} />
      </div>
      <div class="qm-stage-top">
        <CoverArt voiceId={voice.id} size={196} glyph />
        <div class="qm-stage-identity">
          <span class="qm-eyebrow">{running ? "Now performing" : "Active voice"}</span>
          <h1 class="qm-stage-name">{voice.name}</h1>
          <span class="qm-stage-meta">
            {voice.modelType} · {voice.category.toLowerCase()}
            {voice.indexPath ? " · with retrieval index" : ""}
          </span>
          {voice.description && <p class="qm-stage-text">{voice.description}</p>}
          <div class="qm-meters">
            <LevelMeter
              which="input"
              position={engine.inputMeter}
              peak={peaks.inputPeak}
              running={running}
              gateDb={gates.input}
              onGate={(db) => onGate("input", db)}
            />
            <LevelMeter
              which="output"
              position={engine.outputMeter}
              peak={peaks.outputPeak}
              running={running}
              gateDb={gates.output}
              onGate={(db) => onGate("output", db)}
            />
          </div>
        </div>
      </div>
      <div class="qm-transport-row">
        <TransportButton ctx={ctx} engine={engine} />
        <MuteButton ctx={ctx} engine={engine} running={running} />
        <ListenInButton ctx={ctx} engine={engine} />
        <div class="qm-latency" data-latency>
          <span class="qm-latency-label">Latency</span>
          <span class="qm-latency-value">{readout.value}</span>
          <span class="qm-latency-word">{readout.word}</span>
        </div>
      </div>
      <PttIndicator ctx={ctx} engine={engine} />
      <TuningSliders ctx={ctx} voice={voice} />
    </section>
  );
}
