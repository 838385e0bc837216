import { hear, SETUP_FINISHED } from "../app/windowEvents";
import { readWizardComplete, writeWizardComplete } from "../storage/keys";
import { Store } from "../util/store";

export const TOUR_STEPS = 4;

export const tour = new Store<{ open: boolean; step: number }>({ open: false, step: 1 });

/** Opens the tour at step 1. */
export function openTour(): void {
  tour.set({ open: true, step: 1 });
}

/** Skip and "Let's go →": store completion (a failed write is ignored) and close. */
export function completeTour(): void {
  writeWizardComplete();
  tour.set({ open: false });
}

/**
 * Opens the tour once the starter set-up has finished (closed or minimised),
 * unless completion was stored when the page loaded. Answers the stop function.
 */
export function connectTour(): () => void {
  const completeAtLoad = readWizardComplete();
  let shown = false;
  return hear(SETUP_FINISHED, () => {
    if (completeAtLoad || shown) return;
    shown = true;
    openTour();
  });
}
