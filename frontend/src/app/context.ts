import { createPageAccountClient } from "../account";
import { initialAccountState } from "../account/client";
import { invokeCommand } from "../bridge/commands";
import { initialConsoleState } from "../console/consoleState";
import { initialCableSession } from "../console/vbcable";
import { missingDeviceText } from "../engine/failure";
import { createPageEngine, initialEngineState } from "../engine/pageEngine";
import type { EngineService } from "../engine/service";
import { pttAccelerator } from "../hotkeys/pushToTalk";
import { initialPremiumState } from "../premium/model";
import { createSetupRunner, initialSetupState } from "../setup/setup";
import type { PageContext, PageState } from "../state/page";
import { readSignedInEmail, readView, writeView } from "../storage/keys";
import { initialTourState } from "../tour/tour";
import { initialUpdateSlice } from "../updater/updater";
import { sliceOf, Store } from "../util/store";
import { missingFromBuild, notInBuildText } from "../voices/availability";
import { findVoice } from "../voices/known";
import { readLibrary } from "../voices/library";
import { startupRegistrationDone } from "../voices/registration";
import { readFavoriteIds } from "../voices/selection";
import { createDevices, devicesOf, initialDevicesState } from "./devices";
import { UNKNOWN_ENGINE_INFO } from "./engineInfo";

/** The page store as a page load finds it: stored choices read, nothing asked of the native side yet. */
function initialPageState(): PageState {
  const library = readLibrary();
  return {
    ui: {
      view: readView(),
      library,
      runnableIds: null,
      startupRegistered: false,
      voicePickerOpen: false,
      signInMode: null,
      signInEmail: "",
      clipsScript: "",
      accountEmail: readSignedInEmail(),
      favoriteIds: readFavoriteIds(library),
      premiumVoices: [],
      engineInfo: UNKNOWN_ENGINE_INFO,
      voiceNotice: null,
      pttKey: pttAccelerator(),
    },
    engine: initialEngineState(),
    devices: initialDevicesState(),
    console: initialConsoleState(),
    account: initialAccountState(),
    premium: initialPremiumState(),
    setup: initialSetupState(),
    update: initialUpdateSlice(),
    tour: initialTourState(),
    reports: { current: null },
    cable: initialCableSession(),
  };
}

/** The page's one store and the operations on its slices, created once per page load. */
export function createPageContext(service: EngineService): PageContext {
  const store = new Store<PageState>(initialPageState());
  const ui = sliceOf(store, "ui");
  const engine = createPageEngine(service, {
    store: sliceOf(store, "engine"),
    explainStartFailure: (message) => {
      // a chosen device that is not there
      const { devices: listed } = devices.store.get();
      const missing = missingDeviceText(message, devices.known, {
        input: devicesOf(listed, "input").length > 0,
        output: devicesOf(listed, "output").length > 0,
      });
      if (missing !== null) return missing;
      // a voice that needs the voice-conversion program fails to start where the build lacks it
      const s = ui.get();
      const voice = findVoice(s.library, s.premiumVoices, engine.store.get().selectedModId);
      return voice && missingFromBuild(voice, s.engineInfo.voiceConversion) ? notInBuildText(voice.name) : null;
    },
    selectionSettled: () => startupRegistrationDone(ui),
  });
  const devices = createDevices(engine, sliceOf(store, "devices"));

  let runnableRequest = 0;
  async function refreshRunnable(): Promise<string[]> {
    const request = ++runnableRequest;
    let ids: string[] = [];
    try {
      const answer = await engine.service.getRunnableVoiceModIds();
      ids = Array.isArray(answer) ? answer.filter((id): id is string => typeof id === "string") : [];
    } catch (err) {
      console.warn("[quorvane] runnable voices unavailable:", err);
    }
    if (request === runnableRequest) ui.set({ runnableIds: ids });
    return ids;
  }

  return {
    store,
    ui,
    engine,
    devices,
    console: sliceOf(store, "console"),
    account: createPageAccountClient(sliceOf(store, "account")),
    premium: sliceOf(store, "premium"),
    setup: createSetupRunner(sliceOf(store, "setup"), {
      invoke: (cmd, args) => invokeCommand(cmd, args),
      registerLocalVoicemod: (id, pitch, rate, volume) => service.registerLocalVoicemod(id, pitch, rate, volume),
      refreshRunnable,
    }),
    update: sliceOf(store, "update"),
    tour: sliceOf(store, "tour"),
    reports: sliceOf(store, "reports"),
    cable: sliceOf(store, "cable"),
    navigate(view) {
      writeView(view);
      ui.set({ view, voicePickerOpen: false });
    },
    refreshRunnable,
  };
}
