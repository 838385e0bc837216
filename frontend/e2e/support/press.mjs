// Key presses timed against the page's drawing, for the races a real keyboard
// only hits now and then on a busy machine.

/**
 * Clicks `opener` and presses Escape as soon as `shown` is in the document:
 * in the task that drew it, before the browser paints. Answers how many
 * Escape presses were sent (`times` of them, back to back, with no drawing in
 * between), or 0 if `shown` never appeared.
 */
export function escapeOnFirstDraw(page, opener, shown, times = 1) {
  return page.evaluate(
    ([openerSelector, shownSelector, count]) =>
      new Promise((resolve) => {
        const press = () => {
          const target = document.activeElement ?? document.body;
          for (let i = 0; i < count; i++)
            target.dispatchEvent(
              new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true }),
            );
        };
        // mutation callbacks run right after the render that added the node,
        // ahead of animation frames and timers
        const watch = new MutationObserver(() => {
          if (!document.querySelector(shownSelector)) return;
          watch.disconnect();
          clearTimeout(limit);
          press();
          resolve(count);
        });
        const limit = setTimeout(() => {
          watch.disconnect();
          resolve(0);
        }, 5000);
        watch.observe(document.body, { childList: true, subtree: true });
        document.querySelector(openerSelector).click();
      }),
    [opener, shown, times],
  );
}
