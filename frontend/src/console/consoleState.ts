import type { AutoChunkAdjustEvent } from "../engine/types";

export interface AutoAdjustNotice {
  /** Counts notices, so a replacement restarts its timer. */
  serial: number;
  event: AutoChunkAdjustEvent;
  /** The stored chunk size when the event arrived; Undo sends it back. */
  baselineMs: number;
  leaving: boolean;
}

/** Console state that outlives the view (the page store's console slice): held peaks and the auto-adjust notice. */
export interface ConsoleState {
  inputPeak: number | null;
  outputPeak: number | null;
  notice: AutoAdjustNotice | null;
}

export const initialConsoleState = (): ConsoleState => ({ inputPeak: null, outputPeak: null, notice: null });
