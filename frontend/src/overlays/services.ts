import { getAccountClient } from "../account";
import { emailOf } from "../account/record";
import type { PageContext } from "../app/context";
import { startHotkeys } from "../hotkeys/runtime";
import { connectReportSources } from "../reports/sources";
import { connectTour } from "../tour/tour";
import { AUTO_CHECK_DELAY_MS, checkForUpdates, updatesConfigured } from "../updater/updater";

/**
 * The page frame's own services, started once the page has mounted: error
 * reports, account verification, global hotkeys, the welcome tour and the
 * update check 6 seconds later. Answers the function that stops them.
 */
export function startFrameServices(ctx: PageContext): () => void {
  const stopReports = connectReportSources(ctx);
  const account = getAccountClient();
  const stopAccount = account.store.subscribe((s) => {
    if (!s.loading || s.record !== null) ctx.ui.set({ accountEmail: emailOf(s.record) });
  });
  void account.init();
  const stopHotkeys = startHotkeys(ctx);
  const stopTour = connectTour();
  // a build without an update endpoint or key does not look for updates at all
  const updateTimer = updatesConfigured() ? setTimeout(() => void checkForUpdates(), AUTO_CHECK_DELAY_MS) : null;
  return () => {
    if (updateTimer !== null) clearTimeout(updateTimer);
    stopTour();
    stopHotkeys();
    stopAccount();
    account.dispose();
    stopReports();
  };
}
