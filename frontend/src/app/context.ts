import { EVENT_SWAP_COMPLETE, listenEvent } from "../bridge/events";
import { getEngineService } from "../engine";
import { createPageEngine, type PageEngine } from "../engine/pageEngine";
import type { EngineService } from "../engine/service";
import { readSignedInEmail, readView, writeView, type ViewId } from "../storage/keys";
import { Store } from "../util/store";
import { readLibrary, type VoiceRecord } from "../voices/library";
import { readFavoriteIds } from "../voices/selection";
import { connectConsolePolls } from "../console/polls";
import { connectLibrary } from "../voices/operations";
import { createDevices, type Devices } from "./devices";
import { ACCELERATION_MODE_CHANGED, hear } from "./windowEvents";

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
}

/** Everything the page shares between its views, created once per page load. */
export interface PageContext {
  readonly engine: PageEngine;
  readonly devices: Devices;
  readonly ui: Store<UiState>;
  navigate(view: ViewId): void;
  /** Asks the engine which voices it can run; only the latest answer is applied, a failure gives none. */
  refreshRunnable(): Promise<string[]>;
  /** Start-up listeners (native and window events); answers a function that removes them. */
  connect(): () => void;
}

export function createPageContext(service: EngineService): PageContext {
  const engine = createPageEngine(service);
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
    connect() {
      let stopSwap: (() => void) | null = null;
      let closed = false;
      void listenEvent(EVENT_SWAP_COMPLETE, (payload) => void engine.onSwapComplete(payload))
        .then((stop) => (closed ? stop() : (stopSwap = stop)))
        .catch((err) => console.warn("[quorvane] cannot listen for swap completion:", err));
      const stopAccel = hear(ACCELERATION_MODE_CHANGED, () => void engine.restartIfRunning());
      const stopLibrary = connectLibrary(this);
      const stopConsolePolls = connectConsolePolls(this);
      return () => {
        stopConsolePolls();
        stopLibrary();
        closed = true;
        stopSwap?.();
        stopAccel();
        engine.dispose();
      };
    },
  };
}

let context: PageContext | null = null;

export function getPageContext(): PageContext {
  if (!context) context = createPageContext(getEngineService());
  return context;
}
