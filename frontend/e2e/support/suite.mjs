// The hooks every browser test file shares: one page server and one browser
// per file; after each test every page opened through the suite is checked
// (each command it sent matched the command list, no page problems other than
// those the test expected) and closed.
import assert from "node:assert/strict";
import { after, afterEach, before } from "node:test";
import { launch } from "./browser.mjs";
import { bridgeState } from "./fake-bridge.mjs";
import { startServer } from "./server.mjs";

export function browserSuite() {
  const suite = { server: undefined, browser: undefined, pages: [] };
  before(async () => {
    const dist = process.env.VELMORRA_PAGE_DIST;
    assert.ok(dist, "VELMORRA_PAGE_DIST names the built page");
    suite.server = await startServer(dist);
    suite.browser = await launch();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  afterEach(async () => {
    for (const page of suite.pages) {
      const state = await bridgeState(page).catch(() => null);
      if (state) assert.deepEqual(state.violations, [], "every command matches the command list");
      assert.deepEqual(
        page.problems.filter((p) => !page.expectedProblems?.some((e) => p.includes(e))),
        [],
      );
      await page.context().close();
    }
    suite.pages = [];
  });
  return suite;
}
