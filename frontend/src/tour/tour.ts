import { hear, SETUP_FINISHED } from "../app/windowEvents";
import { readWizardComplete, writeWizardComplete } from "../storage/keys";
import type { StoreLike } from "../util/store";

export const TOUR_STEPS = 4;

/** The welcome tour (the page store's tour slice). */
export interface TourState {
  open: boolean;
  step: number;
}

export const initialTourState = (): TourState => ({ open: false, step: 1 });

/** Opens the tour at step 1. */
export function openTour(tour: StoreLike<TourState>): void {
  tour.set({ open: true, step: 1 });
}

/** Skip and "Let's go →": store completion (a failed write is ignored) and close. */
export function completeTour(tour: StoreLike<TourState>): void {
  writeWizardComplete();
  tour.set({ open: false });
}

/**
 * Opens the tour once the starter set-up has finished (closed or minimised),
 * unless completion was stored when the page loaded. Answers the stop function.
 */
export function connectTour(tour: StoreLike<TourState>): () => void {
  const completeAtLoad = readWizardComplete();
  let shown = false;
  return hear(SETUP_FINISHED, () => {
    if (completeAtLoad || shown) return;
    shown = true;
    openTour(tour);
  });
}
