import type { AccountClient, AccountState } from "../account/client";
import type { Devices, DevicesState } from "../app/devices";
import type { EngineInfo } from "../app/engineInfo";
import type { ConsoleState } from "../console/consoleState";
import type { CableSession } from "../console/vbcable";
import type { PageEngine, PageEngineState } from "../engine/pageEngine";
import type { PremiumState } from "../premium/model";
import type { ReportsState } from "../reports/report";
import type { SetupRunner, SetupState } from "../setup/setup";
import type { ViewId } from "../storage/keys";
import type { TourState } from "../tour/tour";
import type { UpdateSlice } from "../updater/updater";
import type { Store, StoreLike } from "../util/store";
import type { VoiceRecord } from "../voices/library";

// The page's state: one store made of slices, and the context every view and
// service of the page receives. This module holds types only and imports only
// the modules that define the slices, none of which imports it back.

/** What the page shows and knows that belongs to no other slice: view, voices, dialogs. */
export interface UiState {
  view: ViewId;
  library: VoiceRecord[];
  /** Null until the engine first answers: every voice then counts as runnable. */
  runnableIds: string[] | null;
  /** Set once start-up registration has run (whatever its outcome); enables the heal check. */
  startupRegistered: boolean;
  voicePickerOpen: boolean;
  signInMode: "login" | "signup" | null;
  /** The sign-in dialog's e-mail as last typed; it stays between openings. */
  signInEmail: string;
  /** The Clips script as last typed; it stays between visits of the view while the page lives. */
  clipsScript: string;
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

/** The one page store: each slice is changed through its own view (PageContext). */
export interface PageState {
  ui: UiState;
  engine: PageEngineState;
  devices: DevicesState;
  console: ConsoleState;
  account: AccountState;
  premium: PremiumState;
  setup: SetupState;
  update: UpdateSlice;
  tour: TourState;
  reports: ReportsState;
  cable: CableSession;
}

/** Everything the page shares between its views and services, created once per page load. */
export interface PageContext {
  /** The one store; the members below are views of its slices and the operations on them. */
  readonly store: Store<PageState>;
  readonly ui: StoreLike<UiState>;
  readonly engine: PageEngine;
  readonly devices: Devices;
  readonly console: StoreLike<ConsoleState>;
  readonly account: AccountClient;
  readonly premium: StoreLike<PremiumState>;
  readonly setup: SetupRunner;
  readonly update: StoreLike<UpdateSlice>;
  readonly tour: StoreLike<TourState>;
  readonly reports: StoreLike<ReportsState>;
  readonly cable: StoreLike<CableSession>;
  navigate(view: ViewId): void;
  /** Asks the engine which voices it can run; only the latest answer is applied, a failure gives none. */
  refreshRunnable(): Promise<string[]>;
}
