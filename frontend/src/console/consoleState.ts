import type { PageContext } from "../app/context";
import type { AutoChunkAdjustEvent } from "../engine/types";
import { Store } from "../util/store";

export interface AutoAdjustNotice {
  /** Counts notices, so a replacement restarts its timer. */
  serial: number;
  event: AutoChunkAdjustEvent;
  /** The stored chunk size when the event arrived; Undo sends it back. */
  baselineMs: number;
  leaving: boolean;
}

/** Console state that outlives the view: held peaks and the auto-adjust notice. */
export interface ConsoleState {
  inputPeak: number | null;
  outputPeak: number | null;
  notice: AutoAdjustNotice | null;
}

const states = new WeakMap<PageContext, Store<ConsoleState>>();

export function consoleStore(ctx: PageContext): Store<ConsoleState> {
  let store = states.get(ctx);
  if (!store) {
    store = new Store<ConsoleState>({ inputPeak: null, outputPeak: null, notice: null });
    states.set(ctx, store);
  }
  return store;
}
