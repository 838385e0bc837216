import { useCallback } from "preact/hooks";
import type { PageContext } from "../state/page";
import { loadOpener } from "../bridge/facilities";
import { COMMUNITY_INVITE_URL } from "../config";
import { displayState, type EngineDisplayState } from "../engine/pageEngine";
import { hasSignedInBefore, type ViewId } from "../storage/keys";
import { useStore } from "../util/store";
import logoUrl from "../assets/logo-mark.svg";
import { AutoAdjustNotice } from "../console/AutoAdjustNotice";
import { findVoice } from "../voices/known";
import { CoverArt } from "./CoverArt";
import { VoicePicker } from "./VoicePicker";
import { ChevronIcon, CommunityIcon, PlayIcon, SpeakerIcon, SpinnerIcon, StopIcon } from "./icons";

const NAV: ReadonlyArray<{ view: ViewId; label: string }> = [
  { view: "dashboard", label: "Console" },
  { view: "clips", label: "Clips" },
  { view: "settings", label: "Settings" },
];

const STATE_LABEL: Record<EngineDisplayState, string> = {
  idle: "Idle",
  running: "Running",
  starting: "Starting",
  stopping: "Stopping",
  error: "Error",
};

function openCommunity() {
  loadOpener()
    .then((m) => m.openUrl(COMMUNITY_INVITE_URL))
    .catch(() => window.open(COMMUNITY_INVITE_URL, "_blank", "noopener,noreferrer"));
}

export function Header({ ctx }: { ctx: PageContext }) {
  const engine = useStore(ctx.engine.store);
  const ui = useStore(ctx.ui);
  const state = displayState(engine);
  const running = engine.runtimeState.kind === "running";
  const busy = engine.busy > 0;
  const selected = findVoice(ui.library, ui.premiumVoices, engine.selectedModId);
  const hasVoice = engine.selectedModId !== null;
  const email = ui.accountEmail;
  const closePicker = useCallback(() => ctx.ui.set({ voicePickerOpen: false }), [ctx]);

  return (
    <header class="qm-header">
      <div class="qm-header-left">
        <img class="qm-brand" src={logoUrl} alt="Velmorra" width={30} height={30} />
        <span class="qm-brand-word" aria-hidden="true">
          Velmorra
        </span>
        <button
          type="button"
          class={`qm-voice-chip${ui.voicePickerOpen ? " is-open" : ""}`}
          title={selected ? `Switch from ${selected.name}` : "Pick a voice"}
          aria-expanded={ui.voicePickerOpen}
          onClick={() => ctx.ui.set((s) => ({ voicePickerOpen: !s.voicePickerOpen }))}
        >
          {selected ? <CoverArt voiceId={selected.id} size={28} glyph /> : <CoverArt voiceId="" size={28} empty />}
          <span class="qm-voice-chip-text">
            <span class="qm-voice-chip-name">{selected ? selected.name : "Pick a voice"}</span>
            <span class="qm-voice-chip-sub">{selected ? selected.category : "None selected"}</span>
          </span>
          <ChevronIcon />
        </button>
        {ui.voicePickerOpen && <VoicePicker ctx={ctx} onClose={closePicker} />}
      </div>

      <div class="qm-header-right">
        {running && (
          <div
            class="qm-input-bar"
            role="meter"
            aria-label="Input level"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(engine.inputMeter * 100)}
          >
            <div class="qm-input-bar-fill" style={{ width: `${Math.min(1, Math.max(0, engine.inputMeter)) * 100}%` }} />
          </div>
        )}

        <div class="qm-transport">
          {state === "running" && (
            <>
              <button
                type="button"
                class={`qm-icon-btn${engine.muted ? " is-muted" : ""}`}
                title={engine.muted ? "Unmute output" : "Mute output"}
                aria-label={engine.muted ? "Unmute output" : "Mute output"}
                aria-pressed={engine.muted}
                onClick={() => ctx.engine.setMuted(!engine.muted)}
              >
                <SpeakerIcon muted={engine.muted} />
              </button>
              <button
                type="button"
                class="qm-btn qm-btn-stop"
                title="Stop engine"
                disabled={busy}
                onClick={() => void ctx.engine.toggle()}
              >
                <StopIcon />
                Stop
              </button>
            </>
          )}
          {(state === "starting" || state === "stopping") && (
            <button
              type="button"
              class="qm-btn qm-btn-pending"
              disabled
              title={state === "starting" ? "Starting…" : "Stopping…"}
            >
              <SpinnerIcon />
              {state === "starting" ? "Starting" : "Stopping"}
            </button>
          )}
          {(state === "idle" || state === "error") && (
            <button
              type="button"
              class="qm-btn qm-btn-start"
              title={hasVoice ? "Start engine" : "Pick a voice in the Library first"}
              disabled={busy || !hasVoice}
              onClick={() => void ctx.engine.toggle()}
            >
              <PlayIcon />
              Start
            </button>
          )}
        </div>

        {engine.lastError !== null ? (
          <button
            type="button"
            class="qm-pill qm-pill-error"
            title="Click to dismiss"
            onClick={() => ctx.engine.clearError()}
          >
            <span class="qm-pill-text">{engine.lastError}</span>
            <span aria-hidden="true">×</span>
          </button>
        ) : (
          <span class={`qm-pill qm-pill-${state}`} role="status">
            <span class="qm-pill-dot" />
            {STATE_LABEL[state]}
          </span>
        )}

        {email !== null ? (
          <button
            type="button"
            class="qm-account"
            title={`Signed in as ${email}`}
            onClick={() => ctx.navigate("settings")}
          >
            {email.charAt(0).toUpperCase()}
          </button>
        ) : (
          <button
            type="button"
            class="qm-btn qm-btn-ghost"
            title="Sign in or create an account"
            onClick={() => ctx.ui.set({ signInMode: hasSignedInBefore() ? "login" : "signup" })}
          >
            Sign in
          </button>
        )}

        <button
          type="button"
          class="qm-icon-btn"
          title="Join our Discord community"
          aria-label="Join our Discord community"
          onClick={openCommunity}
        >
          <CommunityIcon />
        </button>

        <nav class="qm-nav" aria-label="Views">
          {NAV.map((n) => (
            <button
              key={n.view}
              type="button"
              class={`qm-nav-btn${ui.view === n.view ? " is-current" : ""}`}
              aria-current={ui.view === n.view ? "page" : undefined}
              onClick={() => ctx.navigate(n.view)}
            >
              {n.label}
            </button>
          ))}
        </nav>
      </div>
      <AutoAdjustNotice ctx={ctx} />
    </header>
  );
}
