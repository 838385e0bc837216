// The page in an ordinary browser, answered by the preview engine.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, screenshot } from "./support/browser.mjs";
import { browserSuite } from "./support/suite.mjs";
import { seedScript } from "./support/fake-bridge.mjs";

const suite = browserSuite();

async function loaded(options = {}) {
  const page = await openPage(suite.browser, suite.server.url, options);
  await page.goto(suite.server.url);
  await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
  return page;
}

const pill = (page) => page.locator(".qm-pill");
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

describe("page in the browser preview", () => {
  test("title, splash and idle header", async () => {
    const page = await openPage(suite.browser, suite.server.url);
    await page.goto(suite.server.url);
    assert.equal(await page.title(), "Velmorra — Voice Console");
    await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
    await assert.doesNotReject(pill(page).filter({ hasText: "Idle" }).waitFor());
    const start = page.getByRole("button", { name: "Start", exact: true });
    assert.equal(await start.isDisabled(), true);
    assert.equal(await start.getAttribute("title"), "Pick a voice in the Library first");
    assert.equal(await page.getByRole("img", { name: "Velmorra" }).count(), 1);
    assert.equal(await page.locator(".qm-voice-chip").getAttribute("title"), "Pick a voice");
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  test("navigation switches views and the view survives a reload", async () => {
    const page = await loaded();
    await page.getByRole("button", { name: "Clips", exact: true }).click();
    await page.getByRole("heading", { name: "Vodizi Zaduv" }).waitFor();
    assert.equal(await stored(page, "Velmorra.view.v1"), '"clips"');
    await page.reload();
    await page.getByRole("heading", { name: "Vodizi Zaduv" }).waitFor();
    assert.equal(await page.locator(".qm-nav-btn.is-current").textContent(), "Clips");
    await screenshot(page, "clips-1280x800");

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("heading", { name: "Audio Configuration" }).waitFor();
    assert.equal(await stored(page, "Velmorra.view.v1"), '"settings"');
    await screenshot(page, "settings-1280x800");

    await page.getByRole("button", { name: "Console", exact: true }).click();
    await page.locator('[data-view="dashboard"]').waitFor();
    assert.equal(await stored(page, "Velmorra.view.v1"), '"dashboard"');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  test("first run stores the default microphone and the recommended cable; the speakers give a degraded routing", async () => {
    const first = await loaded();
    await first.waitForFunction(() => localStorage.getItem("velmorra.output.v1") === '"out_vbcable"');
    assert.equal(await stored(first, "velmorra.input.v1"), '"in_default"');
    await first.waitForTimeout(300);
    assert.equal(
      await first.locator('section[aria-label="Routing"]').count(),
      0,
      "the cable leaves nothing to warn about",
    );
    await first.context().close();

    // a stored choice is never overridden, even when it is not a cable
    const page = await loaded({ initScripts: [seedScript({ "velmorra.output.v1": '"out_default"' })] });
    const strip = page.locator('section[aria-label="Routing"]');
    await strip.waitFor();
    assert.equal(await strip.getAttribute("data-readiness"), "degraded");
    const warning = strip.locator('[data-code="output_not_virtual_sink"]');
    assert.equal(
      await warning.textContent(),
      "Selected output is not a virtual mic — other apps won't see Velmorra as a microphone.",
    );
    assert.equal(await stored(page, "velmorra.input.v1"), '"in_default"');
    assert.equal(await stored(page, "velmorra.output.v1"), '"out_default"');
    await screenshot(page, "console-1280x800");
    await page.context().close();
  });

  test("a stored input that is not listed is corrected to the first input", async () => {
    const page = await loaded({
      initScripts: [seedScript({ "velmorra.input.v1": '"in_unplugged"', "velmorra.output.v1": '"out_vbcable"' })],
    });
    await page.waitForFunction(() => localStorage.getItem("velmorra.input.v1") === '"in_default"');
    assert.equal(await stored(page, "velmorra.output.v1"), '"out_vbcable"');
    // the applied plan (default mic into the cable) leaves nothing to warn about
    await page.waitForTimeout(300);
    assert.equal(await page.locator('section[aria-label="Routing"]').count(), 0);
    await page.context().close();
  });

  test("start and stop with a selected voice, at both window sizes", async () => {
    const seed = seedScript({ "velmorra.selectedMod.v1": '"vex"' });
    for (const [width, height] of [
      [1280, 800],
      [960, 640],
    ]) {
      const page = await loaded({ width, height, initScripts: [seed] });
      assert.equal(await page.locator(".qm-voice-chip-name").textContent(), "Vex");
      assert.equal(await page.locator(".qm-voice-chip").getAttribute("title"), "Switch from Vex");
      if (width === 960) await screenshot(page, "console-960x640");
      await page.getByRole("button", { name: "Start", exact: true }).click();
      await pill(page).filter({ hasText: "Running" }).waitFor();
      assert.equal(await page.getByRole("meter", { name: "Input level" }).count(), 1);
      await page.locator(".qm-header").getByRole("button", { name: "Mute output" }).click();
      await page.locator(".qm-header").getByRole("button", { name: "Unmute output" }).waitFor();
      await screenshot(page, `running-${width}x${height}`);

      // every header control is inside the window and none covers another
      const boxes = await page.locator(".qm-header").evaluate((h) =>
        [...h.querySelectorAll("button, img, [role=meter], .qm-pill")]
          .filter((el) => !el.closest(".qm-voice-picker") && !el.parentElement.closest("button"))
          .map((el) => {
            const r = el.getBoundingClientRect();
            return { name: el.textContent || el.getAttribute("title") || el.tagName, left: r.left, right: r.right };
          }),
      );
      for (const b of boxes) assert.ok(b.left >= 0 && b.right <= width, `${b.name} is outside the window`);
      for (let i = 0; i < boxes.length; i++)
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, c] = [boxes[i], boxes[j]];
          assert.ok(a.right <= c.left + 0.5 || c.right <= a.left + 0.5, `${a.name} overlaps ${c.name}`);
        }

      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await pill(page).filter({ hasText: "Idle" }).waitFor();
      assert.deepEqual(page.problems, []);
      await page.context().close();
    }
  });

  test("nothing is requested outside the local server but fonts and covers", async () => {
    const page = await loaded({ initScripts: [seedScript({ "velmorra.selectedMod.v1": '"vex"' })] });
    await page.waitForTimeout(300);
    for (const url of page.refused) assert.match(url, /^https:\/\/[^/]+\/(css2\?family=|voices\/)/, url);
    assert.ok(
      page.refused.some((u) => u.includes("css2?family=Geist")),
      "font style sheet requested",
    );
    await page.context().close();
  });

  test("account chip when signed in; sign-in dialog mode when signed out", async () => {
    const record = {
      accessToken: "h.p.s",
      refreshToken: "r",
      expiresAt: 1900000000,
      claims: { email: "jo@example.com" },
    };
    const page = await loaded({ initScripts: [seedScript({ "velmorra.auth.v1": JSON.stringify(record) })] });
    const chip = page.locator(".qm-account");
    assert.equal(await chip.textContent(), "J");
    assert.equal(await chip.getAttribute("title"), "Signed in as jo@example.com");
    await chip.click();
    await page.getByRole("heading", { name: "Audio Configuration" }).waitFor();
    await page.context().close();

    for (const [seed, heading] of [
      [{}, "Create your Velmorra account"],
      [{ "velmorra.auth.hasSignedInBefore.v1": "1" }, "Welcome back"],
    ]) {
      const p2 = await loaded({ initScripts: [seedScript(seed)] });
      const signIn = p2.getByRole("button", { name: "Sign in", exact: true });
      assert.equal(await signIn.getAttribute("title"), "Sign in or create an account");
      await signIn.click();
      await p2.getByRole("dialog", { name: heading }).getByRole("heading", { name: heading }).waitFor();
      await p2.context().close();
    }
  });

  test("no browser context menu or developer-tools keys, except in text fields", async () => {
    const page = await loaded();
    const prevented = await page.evaluate(() => {
      const fire = (target, event) => {
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const input = document.createElement("input");
      document.body.appendChild(input);
      const menu = () => new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      const key = (init) => new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      const result = {
        menuOnHeader: fire(document.querySelector(".qm-header"), menu()),
        menuInInput: fire(input, menu()),
        f12: fire(document.body, key({ key: "F12" })),
        ctrlShiftI: fire(document.body, key({ key: "I", ctrlKey: true, shiftKey: true })),
        ctrlShiftJ: fire(document.body, key({ key: "j", ctrlKey: true, shiftKey: true })),
        ctrlI: fire(document.body, key({ key: "i", ctrlKey: true })),
      };
      input.remove();
      return result;
    });
    assert.deepEqual(prevented, {
      menuOnHeader: true,
      menuInInput: false,
      f12: true,
      ctrlShiftI: true,
      ctrlShiftJ: true,
      ctrlI: false,
    });
    await page.context().close();
  });

  test("voice picker lists recent voices and switches the voice", async () => {
    const page = await loaded({
      initScripts: [
        seedScript({
          "velmorra.selectedMod.v1": '"galley"',
          "velmorra.recentMods.v1": '["galley","mika","vfx_robot"]',
          "velmorra.favoriteVoiceIds.v1": '["the-trailer"]',
        }),
      ],
    });
    await page.locator(".qm-voice-chip").click();
    const picker = page.getByRole("dialog", { name: "Switch voice mod" });
    await picker.waitFor();
    assert.deepEqual(await picker.locator(".qm-picker-group-title").allTextContents(), ["Recent", "Favorites"]);
    assert.deepEqual(await picker.locator(".qm-picker-row-name").allTextContents(), ["Mika", "Robot", "The Trailer"]);
    await screenshot(page, "voice-picker-1280x800");
    await picker.getByRole("button", { name: /Mika/ }).click();
    await picker.waitFor({ state: "detached" });
    assert.equal(await page.locator(".qm-voice-chip-name").textContent(), "Mika");
    assert.equal(await page.locator(".qm-stage-name").textContent(), "Mika");
    assert.equal(await stored(page, "velmorra.recentMods.v1"), '["mika","galley","vfx_robot"]');
    await page.locator(".qm-voice-chip").click();
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
