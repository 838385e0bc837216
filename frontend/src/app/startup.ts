import { emailOf } from "../account/record";
import { EVENT_SWAP_COMPLETE, listenEvent } from "../bridge/events";
import { insideShell } from "../bridge/shell";
import { warmCovers } from "../components/coverArt";
import { connectConsolePolls } from "../console/polls";
import { whenCableTurnsReady } from "../console/vbcable";
import type { PageEngine } from "../engine/pageEngine";
import type { EngineService } from "../engine/service";
import { startHotkeys } from "../hotkeys/runtime";
import { followPttBinding } from "../hotkeys/pushToTalk";
import { startPremium } from "../premium/premium";
import { connectReportSources } from "../reports/sources";
import type { PageContext } from "../state/page";
import { writeSelectedModId } from "../storage/keys";
import { readTuning } from "../storage/tuning";
import { connectTour } from "../tour/tour";
import { AUTO_CHECK_DELAY_MS, checkForUpdates, updatesConfigured } from "../updater/updater";
import { connectLibrary } from "../voices/operations";
import { registerVoicesAtStartup } from "../voices/registration";
import { connectDeviceEvents } from "./deviceEvents";
import { readEngineInfo } from "./engineInfo";
import { ACCELERATION_MODE_CHANGED, hear } from "./windowEvents";

/**
 * Sends the stored tuning with the eight setters, in this order, without
 * waiting between them; each failure is only logged.
 */
export function pushTuning(service: EngineService): void {
  const t = readTuning();
  const gate = (db: number | null) => (db === null ? Number.NEGATIVE_INFINITY : db);
  const ignore = (what: string) => (err: unknown) => console.warn(`[quorvane] tuning push: ${what} failed:`, err);
  service.setChunkSizeOverrideMs(t.chunkSizeMs).catch(ignore("chunk size"));
  service.setVadOutputGateSettings(t.vad.enabled, t.vad.threshold).catch(ignore("vad"));
  service.setNoiseSuppressionLevel(t.noiseSuppressionLevel).catch(ignore("noise suppression"));
  service.setInputGateThresholdDb(gate(t.inputGateDb)).catch(ignore("input gate"));
  service.setOutputGateThresholdDb(gate(t.outputGateDb)).catch(ignore("output gate"));
  service.setPttMode(t.pttEnabled).catch(ignore("push-to-talk"));
  service.setAutoAdjustEnabled(t.autoAdjustEnabled).catch(ignore("auto-adjust"));
  service.setAccelerationMode(t.accelerationMode).catch(ignore("acceleration mode"));
}

/**
 * Takes what the engine is doing as the page starts: a page loaded while the
 * engine runs (a reload after "Reset all settings", or after the page's
 * process died) shows it running, with Stop, and the voice it runs, not idle
 * with its stored choice. Applied only while the page has not moved the
 * engine itself. Answers the voice a running engine runs, else null (also
 * when the engine cannot be asked).
 */
export async function readEngineAtStart(engine: PageEngine): Promise<string | null> {
  let state;
  try {
    state = await engine.service.getRuntimeState();
  } catch (err) {
    console.warn("[quorvane] cannot read the engine's state at start:", err);
    return null;
  }
  const page = engine.store.get();
  if (state.kind === "stopped" || page.runtimeState.kind !== "stopped" || page.busy > 0) return null;
  engine.setRuntimeState(state);
  if (state.kind !== "running" || state.voiceModId === undefined) return null;
  if (state.voiceModId !== page.selectedModId) {
    writeSelectedModId(state.voiceModId);
    engine.store.set({ selectedModId: state.voiceModId });
  }
  return state.voiceModId;
}

/** Listens to a native event for as long as the page runs; answers the stop function. */
function listenFor<T>(name: string, handler: (payload: T) => void): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  void listenEvent<T>(name, handler)
    .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
    .catch((err) => console.warn(`[quorvane] cannot listen for ${name}:`, err));
  return () => {
    stopped = true;
    stop?.();
  };
}

/**
 * Everything the page starts once it has mounted, in this one place and in
 * this order: the listeners that must hear the first answers (engine swaps and
 * recoveries, window events, error reports, the library's favourites and heal
 * check, the Console's polls, device changes, hotkeys), then the start-up work, none waiting
 * for another: the tuning push, the device listing and routing plan (listed
 * again when the cable probe turns ready), the runnable voices, the engine's
 * state and then the start-up registration and re-selection, the account verification and the
 * premium catalog, the starter set-up (the welcome tour waits for it) and the
 * update check 6 seconds later. Answers the
 * function that stops it all.
 */
export function startPage(ctx: PageContext): () => void {
  const { engine, ui } = ctx;
  const stops: Array<() => void> = [];
  const keep = (stop: () => void) => stops.push(stop);

  // Listeners first.
  keep(listenFor(EVENT_SWAP_COMPLETE, (payload) => void engine.onSwapComplete(payload)));
  keep(hear(ACCELERATION_MODE_CHANGED, () => void engine.restartIfRunning()));
  keep(connectReportSources(ctx));
  keep(connectLibrary(ctx));
  keep(connectConsolePolls(ctx));
  keep(connectDeviceEvents(ctx));
  keep(followPttBinding((pttKey) => ui.set({ pttKey })));
  keep(startHotkeys(ctx));
  keep(connectTour(ctx.tour));
  // Every known voice's cover is loaded once ahead, premium voices included.
  let warmedFor: unknown[] = [];
  const warm = () => {
    const { library, premiumVoices } = ui.get();
    if (warmedFor[0] === library && warmedFor[1] === premiumVoices) return;
    warmedFor = [library, premiumVoices];
    warmCovers([...library, ...premiumVoices].map((v) => v.id));
  };
  warm();
  keep(ui.subscribe(warm));

  // The start-up work.
  pushTuning(engine.service);
  void ctx.devices.init();
  // The engine keeps the devices it found at start: a cable installed since is listed once the probe finds it.
  keep(whenCableTurnsReady(ctx.cable, () => void ctx.devices.refresh()));
  void readEngineInfo().then((engineInfo) => ui.set({ engineInfo }));
  void ctx.refreshRunnable();
  // The engine's state first: the re-selection must not restart a voice that already runs.
  void readEngineAtStart(engine).then((runningVoice) =>
    registerVoicesAtStartup(engine, ui.get().library, ctx.refreshRunnable, ui, runningVoice),
  );
  const account = ctx.account;
  keep(
    account.store.subscribe((s) => {
      if (!s.loading || s.record !== null) ui.set({ accountEmail: emailOf(s.record) });
    }),
  );
  void account.init();
  keep(() => account.dispose());
  keep(startPremium(ctx));
  // The starter set-up reads the shell's catalog; the preview has none and shows no dialog.
  if (insideShell()) keep(ctx.setup.start());
  // A build without an update endpoint or key does not look for updates at all.
  if (updatesConfigured()) {
    const timer = setTimeout(() => void checkForUpdates(ctx.update), AUTO_CHECK_DELAY_MS);
    keep(() => clearTimeout(timer));
  }

  return () => {
    for (const stop of stops.reverse()) stop();
    engine.dispose();
  };
}
