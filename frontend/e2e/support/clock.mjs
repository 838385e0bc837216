// The page's controlled clock (page.clock.install()), frozen where a test
// wants to step it by hand.

/**
 * Freezes the page's clock just past its present time; timers then run only
 * through runFor. The clock runs on between reading the time and freezing it,
 * further on a loaded machine: a time it has already passed is read again.
 */
export async function pauseClock(page) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await page.clock.pauseAt(await page.evaluate(() => Date.now() + 50));
    } catch (err) {
      if (attempt >= 20 || !String(err).includes("Cannot fast-forward to the past")) throw err;
    }
  }
}
