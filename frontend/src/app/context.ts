import { getEngineService } from "../engine";
import { createPageEngine, type PageEngine } from "../engine/pageEngine";
import type { EngineService } from "../engine/service";
import { readSignedInEmail, readView, writeView, type ViewId } from "../storage/keys";
import { Store } from "../util/store";
import { readLibrary, type VoiceRecord } from "../voices/library";
import { readFavoriteIds } from "../voices/selection";
import { missingFromBuild, notInBuildText } from "../voices/availability";
import { findVoice } from "../voices/known";
import { startupRegistrationDone } from "../voices/registration";
import { pttAccelerator } from "../hotkeys/pushToTalk";
import { createDevices, type Devices } from "./devices";
import { UNKNOWN_ENGINE_INFO, type EngineInfo } from "./engineInfo";

export interface UiState {
  view: ViewId;
  library: VoiceRecord[];
  /** Null until the engine first answers: every voice then counts as runnable. */
  runnableIds: string[] | null;
  voicePickerOpen: boolean;
  signInMode: "login" | "signup" | null;
  /** The signed-in account's e-mail, or null when signed out. */
  accountEmail: string | null;
  /** The favourites set (velmorra.favoriteVoiceIds.v1), re-read on every favourites-changed event. */
  favoriteIds: string[];
  /** The premium catalog's voices as records; empty until the catalog arrives. */
  premiumVoices: VoiceRecord[];
  /** What the native side says about this build and machine; unknown until it answers. */
  engineInfo: EngineInfo;
  /** Why the voice the user last picked was not taken; counted so a repeat shows again. */
  voiceNotice: { serial: number; text: string } | null;
  /** The accelerator bound to push-to-talk, or null. */
  pttKey: string | null;
}

/** Everything the page shares between its views, created once per page load. */
export interface PageContext {
  readonly engine: PageEngine;
  readonly devices: Devices;
  readonly ui: Store<UiState>;
  navigate(view: ViewId): void;
  /** Asks the engine which voices it can run; only the latest answer is applied, a failure gives none. */
  refreshRunnable(): Promise<string[]>;
}

export function createPageContext(service: EngineService): PageContext {
  const engine = createPageEngine(service, {
    // a voice that needs the voice-conversion program fails to start where the build lacks it
    explainStartFailure: () => {
      const s = ui.get();
      const voice = findVoice(s.library, s.premiumVoices, engine.store.get().selectedModId);
      return voice && missingFromBuild(voice, s.engineInfo.voiceConversion) ? notInBuildText(voice.name) : null;
    },
    selectionSettled: startupRegistrationDone,
  });
  const devices = createDevices(engine);
  const library = readLibrary();
  const ui = new Store<UiState>({
    view: readView(),
    library,
    runnableIds: null,
    voicePickerOpen: false,
    signInMode: null,
    accountEmail: readSignedInEmail(),
    favoriteIds: readFavoriteIds(library),
    premiumVoices: [],
    engineInfo: UNKNOWN_ENGINE_INFO,
    voiceNotice: null,
    pttKey: pttAccelerator(),
  });

  let runnableRequest = 0;

  return {
    engine,
    devices,
    ui,
    async refreshRunnable() {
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
    },
    navigate(view) {
      writeView(view);
      ui.set({ view, voicePickerOpen: false });
    },
  };
}

let context: PageContext | null = null;

export function getPageContext(): PageContext {
  if (!context) context = createPageContext(getEngineService());
  return context;
}
