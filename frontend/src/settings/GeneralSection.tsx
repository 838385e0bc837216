import { useEffect, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { ACCELERATION_MODE_CHANGED, raise } from "../app/windowEvents";
import { loadOpener } from "../bridge/facilities";
import { invokeCommand } from "../bridge/commands";
import { insideShell } from "../bridge/shell";
import { hasDirectMl } from "../app/platform";
import { APP_VERSION, COMMUNITY_INVITE_URL } from "../config";
import { displayState } from "../engine/pageEngine";
import { KEYS, removeKey } from "../storage/storage";
import { readTuning, updateTuning } from "../storage/tuning";
import { openTour } from "../tour/tour";
import { checkForUpdates, UPDATES_NOT_CONFIGURED, updatesConfigured } from "../updater/updater";
import { useStore } from "../util/store";
import {
  accelerationChoices,
  accelerationNote,
  accelerationStatus,
  parseAccelerationInfo,
  type AccelerationInfo,
} from "./acceleration";
import { Row } from "./controls";

export const ACCELERATION_POLL_MS = 2000;

export const RESET_QUESTION =
  "Reset all Velmorra settings to defaults?\n\nThis clears chunk size, VAD, noise suppression, audio gates, device picks, and hotkeys. Imported voice mods are kept.";

/** The keys "Reset all settings" removes; the voice library and favourites stay. */
export const RESET_KEYS = [KEYS.view, KEYS.input, KEYS.output, KEYS.engineTuning, KEYS.hotkeys, KEYS.selectedMod];

async function readAcceleration(): Promise<AccelerationInfo> {
  try {
    return parseAccelerationInfo(await invokeCommand<unknown>("get_acceleration_info"));
  } catch {
    return { kind: "unavailable" };
  }
}

/** The webview's confirmation; its answer may arrive asynchronously. */
async function confirmReset(): Promise<boolean> {
  try {
    return Boolean(await Promise.resolve(window.confirm(RESET_QUESTION)));
  } catch {
    return false;
  }
}

export async function resetAllSettings(): Promise<boolean> {
  if (!(await confirmReset())) return false;
  for (const key of RESET_KEYS) removeKey(key);
  window.location.reload();
  return true;
}

function openCommunity() {
  void loadOpener()
    .then((m) => m.openUrl(COMMUNITY_INVITE_URL))
    .catch((err) => console.warn("[velmorra] community link failed:", err));
}

export function GeneralSection({ ctx }: { ctx: PageContext }) {
  const engine = useStore(ctx.engine.store);
  const [mode, setMode] = useState(() => readTuning().accelerationMode);
  const [info, setInfo] = useState<AccelerationInfo | null>(null);
  const [noUpdates, setNoUpdates] = useState(false);
  const running = engine.runtimeState.kind === "running";
  const state = displayState(engine);
  const restarting = state === "starting" || state === "stopping";

  // asked at mount and every 2 s until something other than "not detected" arrives
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ask = async () => {
      const next = await readAcceleration();
      if (stopped) return;
      setInfo(next);
      if (next.kind === "notDetected") timer = setTimeout(() => void ask(), ACCELERATION_POLL_MS);
    };
    void ask();
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, []);

  // and once more each time the engine becomes running
  useEffect(() => {
    if (!running) return;
    let stopped = false;
    void readAcceleration().then((next) => !stopped && setInfo(next));
    return () => {
      stopped = true;
    };
  }, [running]);

  function changeMode(next: number) {
    setMode(next);
    updateTuning("accelerationMode", next);
    ctx.engine.service
      .setAccelerationMode(next)
      .catch((err) => console.warn("[quorvane] acceleration mode not applied:", err));
    raise(ACCELERATION_MODE_CHANGED, next);
  }

  const directMl = hasDirectMl();
  const note = accelerationNote(mode, restarting, directMl);
  return (
    <>
      <Row title="App version">
        <span class="qm-mono">{APP_VERSION}</span>
      </Row>
      <Row title="Acceleration" class="qm-set-row-wide">
        <select
          class="qm-select"
          aria-label="Acceleration"
          value={String(mode)}
          onChange={(e) => changeMode(Number((e.target as HTMLSelectElement).value))}
        >
          {accelerationChoices(directMl, mode).map((c) => (
            <option key={c.mode} value={String(c.mode)}>
              {c.label}
            </option>
          ))}
        </select>
        <span class="qm-set-status" role="status" data-testid="acceleration-status">
          {restarting && <span class="qm-spinner" aria-hidden="true" />}
          {accelerationStatus(info, mode, restarting)}
        </span>
        {note && <span class="qm-set-note">{note}</span>}
      </Row>
      <Row title="Check for updates">
        <button
          type="button"
          class="qm-btn qm-btn-ghost"
          onClick={() => (updatesConfigured() ? void checkForUpdates(ctx.update) : setNoUpdates(insideShell()))}
        >
          Check now
        </button>
        {noUpdates && (
          <span class="qm-set-status" role="status">
            {UPDATES_NOT_CONFIGURED}
          </span>
        )}
      </Row>
      <Row title="Welcome tour">
        <button type="button" class="qm-btn qm-btn-ghost" onClick={() => openTour(ctx.tour)}>
          Show again
        </button>
      </Row>
      <Row title="Community">
        <button type="button" class="qm-btn qm-btn-ghost" onClick={openCommunity}>
          Join our Discord
        </button>
      </Row>
      <Row title="Reset to defaults">
        <button type="button" class="qm-btn qm-btn-danger" onClick={() => void resetAllSettings()}>
          Reset all settings
        </button>
      </Row>
    </>
  );
}
