// What floats over every view, inside a stand-in for the desktop shell: the
// sign-in dialog against a routed account service, the protected sign-in
// record, error reports, the update banner and the welcome tour.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, screenshot } from "./support/browser.mjs";
import { browserSuite } from "./support/suite.mjs";
import { COMMANDS } from "./support/commands.mjs";
import { bridgeState, fakeBridgeScript, seedScript } from "./support/fake-bridge.mjs";

const suite = browserSuite();

const BASE_ANSWERS = {
  list_audio_devices: { value: [] },
  get_runnable_voice_mod_ids: { value: ["vex"] },
  get_runtime_state: { value: { kind: "running" } },
};

const b64url = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
const jwt = (claims) => `hdr.${b64url(claims)}.sig`;

/** A routed account service: answers by path from a script, records every request. */
function accountService(script) {
  const requests = [];
  const handler = async (route) => {
    const req = route.request();
    const path = new URL(req.url()).pathname.replace(/^\/api/, "");
    requests.push({
      path,
      method: req.method(),
      auth: req.headers().authorization ?? null,
      body: req.postData() ? JSON.parse(req.postData()) : null,
    });
    const queue = script[path] ?? [];
    const reply = queue.length > 1 ? queue.shift() : queue[0];
    if (!reply) return route.fulfill({ status: 404, json: {} });
    if (reply.hold) return; // never answered
    return route.fulfill({
      status: reply.status,
      body: typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? {}),
    });
  };
  return { requests, handler };
}

async function open({ answers = {}, seed = {}, facilities = {}, api = null, shell = true } = {}) {
  const initScripts = [{ fn: (url) => (window.VELMORRA_API_URL = url), arg: `${suite.server.url}api/` }];
  if (shell)
    initScripts.unshift(
      fakeBridgeScript({ commands: COMMANDS, answers: { ...BASE_ANSWERS, ...answers }, seed, facilities }),
    );
  else initScripts.unshift(seedScript(seed));
  const page = await openPage(suite.browser, suite.server.url, { initScripts });
  suite.pages.push(page);
  await page.route("**/api/**", api ?? ((route) => route.fulfill({ status: 503, json: { error: "unavailable" } })));
  await page.goto(suite.server.url);
  await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
  return page;
}

const stored = (page) => page.evaluate(() => localStorage.getItem("velmorra.auth.v1"));

/** Presses Tab (or Shift+Tab) `presses` times; for each press, whether focus stayed inside `selector`. */
async function tabWalk(page, selector, presses, back) {
  const inside = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    inside.push(await page.evaluate((sel) => !!document.activeElement?.closest(sel), selector));
  }
  return inside;
}

describe("sign-in dialog", () => {
  test("the address is trimmed and lower-cased; a short password is refused without a request; the record is stored protected", async () => {
    const svc = accountService({
      "/auth/login": [
        {
          status: 200,
          body: {
            access_token: jwt({ email: "jo@example.com" }),
            refresh_token: "r1",
            expires_at: 1900000000,
            claims: {},
          },
        },
      ],
    });
    const page = await open({ seed: { "velmorra.auth.hasSignedInBefore.v1": "1" }, api: svc.handler });
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Welcome back" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("type") === "email");
    await dialog.getByLabel("Email").fill("  Jo@Example.COM ");
    await dialog.getByLabel("Password").fill("short77");
    await dialog.getByRole("button", { name: "Log in", exact: true }).last().click();
    await dialog.getByText("Password must be at least 8 characters.").waitFor();
    assert.equal(svc.requests.length, 0);
    await screenshot(page, "signin-login-error-1280x800");

    await dialog.getByLabel("Password").fill("long enough");
    await dialog.locator("form").evaluate((f) => f.requestSubmit());
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(svc.requests[0], {
      path: "/auth/login",
      method: "POST",
      auth: null,
      body: { email: "jo@example.com", password: "long enough" },
    });
    await page.locator(".qm-account", { hasText: "J" }).waitFor();
    await page.waitForFunction(() => localStorage.getItem("velmorra.auth.v1")?.startsWith("vmprot1:"));
    assert.ok(!(await stored(page)).includes("r1"));
  });

  test("Tab stays inside the dialog, and Escape closes it and gives focus back", async () => {
    const page = await open({ seed: { "velmorra.auth.hasSignedInBefore.v1": "1" } });
    const opener = page.getByRole("button", { name: "Sign in", exact: true });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Welcome back" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("type") === "email");
    assert.deepEqual(await tabWalk(page, ".qm-signin", 10, false), Array(10).fill(true));
    assert.deepEqual(await tabWalk(page, ".qm-signin", 10, true), Array(10).fill(true));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await opener.evaluate((el) => el === document.activeElement), true);
  });

  test("a field the user typed in keeps the focus when the address field's own comes late", async () => {
    const page = await open({ seed: { "velmorra.auth.hasSignedInBefore.v1": "1" } });
    await page.clock.install();
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Welcome back" });
    await dialog.getByLabel("Password").fill("password1");
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "password");
    await page.keyboard.type("2");
    assert.equal(await dialog.getByLabel("Password").inputValue(), "password12");
    assert.equal(await dialog.getByLabel("Email").inputValue(), "");
  });

  test("error texts by code, unknown bodies and a missing at sign", async () => {
    const svc = accountService({
      "/auth/signup": [
        { status: 409, body: { error: "email_taken" } },
        { status: 500, body: "<html>oops</html>" },
        { status: 400, body: { message: "no code" } },
      ],
    });
    const page = await open({ api: svc.handler });
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Create your Velmorra account" });
    assert.equal(await dialog.getByLabel("Password").getAttribute("placeholder"), "At least 8 characters");
    await page.waitForFunction(() => document.activeElement?.getAttribute("type") === "email"); // focus moves there after 80 ms
    await dialog.getByLabel("Email").fill("nobody");
    await dialog.getByLabel("Password").fill("password1");
    const submit = dialog.getByRole("button", { name: "Create account" });
    await submit.click();
    await dialog.getByText("Enter a valid email address.").waitFor();
    await dialog.getByLabel("Email").fill("a@b.c");
    for (const text of [
      "An account already exists for that email — try logging in.",
      "Something unexpected happened. Try again in a moment.",
      "Something unexpected happened. Try again in a moment.",
    ]) {
      await submit.click();
      await dialog.getByRole("alert").filter({ hasText: text }).waitFor();
    }
    assert.equal(svc.requests.length, 3);
    await screenshot(page, "signin-signup-error-1280x800");
  });

  test("forgot password sends the reset request and shows the notice", async () => {
    const svc = accountService({ "/auth/request-password-reset": [{ status: 200, body: {} }] });
    const page = await open({ seed: { "velmorra.auth.hasSignedInBefore.v1": "1" }, api: svc.handler });
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByRole("button", { name: "Forgot password?" }).click();
    const dialog = page.getByRole("dialog", { name: "Reset your password" });
    await dialog.getByLabel("Email").fill("Jo@Example.com");
    await dialog.getByRole("button", { name: "Send reset link" }).click();
    await dialog.getByText("Check your inbox.").waitFor();
    await dialog.getByText(/If jo@example.com is on a Velmorra account/).waitFor();
    assert.deepEqual(
      svc.requests.map((r) => [r.path, r.body]),
      [["/auth/request-password-reset", { email: "jo@example.com" }]],
    );
    await screenshot(page, "signin-reset-sent-1280x800");
    await dialog.getByRole("button", { name: "Back to log in" }).click();
    await page.getByRole("dialog", { name: "Welcome back" }).waitFor();
  });

  test("a 401 on verify with a good refresh token refreshes once and verifies again", async () => {
    const record = { accessToken: "old.tok.en", refreshToken: "r1", expiresAt: 1, claims: { email: "jo@example.com" } };
    const fresh = jwt({ email: "jo@example.com" });
    const svc = accountService({
      "/verify": [
        { status: 401, body: { error: "expired" } },
        { status: 200, body: { access_token: fresh, expires_at: 1900000000, claims: {} } },
      ],
      "/auth/refresh": [
        { status: 200, body: { access_token: fresh, refresh_token: "r2", expires_at: 1900000000, claims: {} } },
      ],
    });
    // a legacy record stored in clear
    const page = await open({ seed: { "velmorra.auth.v1": JSON.stringify(record) }, api: svc.handler });
    await page.locator(".qm-account", { hasText: "J" }).waitFor();
    await page.waitForFunction(
      () => window.__fakeBridge.state.facilityCalls.filter((c) => c.name === "protection.protect").length >= 3,
    );
    assert.deepEqual(
      svc.requests.map((r) => [r.path, r.auth]),
      [
        ["/verify", "Bearer old.tok.en"],
        ["/auth/refresh", "Bearer old.tok.en"],
        ["/verify", `Bearer ${fresh}`],
      ],
    );
    assert.deepEqual(svc.requests[1].body, { refresh_token: "r1" });
    const kept = await stored(page);
    assert.ok(kept.startsWith("vmprot1:"), "the legacy record is stored again protected");
    const clear = JSON.parse(Buffer.from(kept.slice(8), "base64").toString());
    assert.equal(clear.refreshToken, "r2");
    assert.equal(clear.accessToken, fresh);
  });

  test("outside the shell the record lives in memory only", async () => {
    const svc = accountService({
      "/auth/login": [
        {
          status: 200,
          body: {
            access_token: jwt({ email: "jo@example.com" }),
            refresh_token: "r1",
            expires_at: 1900000000,
            claims: {},
          },
        },
      ],
    });
    const page = await open({ shell: false, seed: { "velmorra.auth.hasSignedInBefore.v1": "1" }, api: svc.handler });
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Welcome back" });
    await dialog.getByLabel("Email").fill("jo@example.com");
    await dialog.getByLabel("Password").fill("password1");
    await dialog.locator("form").evaluate((f) => f.requestSubmit());
    await page.locator(".qm-account", { hasText: "J" }).waitFor();
    assert.equal(await stored(page), null);
  });
});

describe("error reports", () => {
  test("recovery and engine reports; a new one replaces the old; copy gives the report text", async () => {
    const page = await open({
      seed: { "velmorra.selectedMod.v1": '"vex"' },
      answers: { start_engine: [{ error: "No output device" }, { value: null }] },
    });
    await page.waitForFunction(() => window.__fakeBridge.state.listeners["qm-engine-recovered"]?.length === 1);
    await page.evaluate(() =>
      window.__fakeBridge.fire("qm-engine-recovered", {
        cause: "stalled",
        description: "no blocks for 3 s",
        success: true,
      }),
    );
    const recovery = page.getByRole("alertdialog", { name: "The engine restarted automatically" });
    await recovery.getByText("You may have heard a brief audio gap. The engine is running again now.").waitFor();
    await recovery.getByRole("button", { name: "Show technical details" }).click();
    await recovery
      .getByText(/Context:\n {2}cause: stalled\n {2}success: true\nMessage:\nstalled: no blocks for 3 s/)
      .waitFor();
    await screenshot(page, "report-recovery-1280x800");

    await page.evaluate(() =>
      window.__fakeBridge.fire("qm-engine-recovered", {
        cause: "crashed",
        description: "sidecar gone",
        success: false,
      }),
    );
    const failed = page.getByRole("alertdialog", { name: "Engine recovery failed" });
    await failed.waitFor();
    assert.equal(await page.getByRole("alertdialog").count(), 1, "only the newer report is shown");
    await failed.getByRole("button", { name: "Copy report" }).click();
    await failed.getByRole("button", { name: "Copied to clipboard" }).waitFor();
    const text = (await bridgeState(page)).clipboard;
    assert.match(
      text,
      /^Velmorra error report\n=====================\nSource: {4}recovery\nWhen: {6}\d{4}-.*Z\nUser-Agent: .+\nContext:\n {2}cause: crashed\n {2}success: false\nMessage:\ncrashed: sidecar gone$/,
    );
    await failed.getByRole("button", { name: "Dismiss" }).last().click();

    await page.getByRole("button", { name: "Start", exact: true }).click();
    const engine = page.getByRole("alertdialog", { name: "The voice engine ran into a problem" });
    await engine.getByText("Engine error").waitFor();
    await screenshot(page, "report-engine-1280x800");
    await engine.getByRole("button", { name: "Try again" }).click();
    await page.locator(".qm-pill", { hasText: "Running" }).waitFor();
    assert.equal((await bridgeState(page)).calls.filter((c) => c.cmd === "start_engine").length, 2);
    assert.equal(await page.getByRole("alertdialog").count(), 0);
  });

  test("script errors and rejected promises become app reports", async () => {
    const page = await open();
    page.expectedProblems = ["pageerror: boom", "pageerror: Object"];
    await page.evaluate(() =>
      setTimeout(() => {
        throw new TypeError("boom");
      }, 0),
    );
    const report = page.getByRole("alertdialog", { name: "Something went wrong in the app" });
    await report.getByText("App error").waitFor();
    await report.getByRole("button", { name: "Show technical details" }).click();
    await report.getByText(/Message:\nTypeError: boom\nTypeError: boom/).waitFor();
    await page.evaluate(() => {
      void Promise.reject({ code: 7 });
    });
    await report.getByRole("button", { name: "Show technical details" }).click();
    await report.getByText(/Message:\n\{"code":7\}/).waitFor();
  });
});

describe("update banner", () => {
  test("available, downloading without a length, installing, ready, restart", async () => {
    const page = await open({
      facilities: {
        updaterCheck: { value: { version: "1.1.0", currentVersion: "1.0.4", body: "Lower latency\nand more" } },
      },
    });
    const banner = page.getByRole("status").filter({ hasText: "Velmorra v1.1.0 available" });
    await banner.waitFor({ timeout: 15_000 }); // the check runs 6 s after mount
    await banner.getByText("Lower latency").waitFor();
    await screenshot(page, "update-available-1280x800");
    await banner.getByRole("button", { name: "Update now" }).click();
    await page.getByText("Downloading v1.1.0 · 0 B").waitFor();
    await page.waitForFunction(() => Boolean(window.__fakeBridge.state.download));
    await page.evaluate(() => {
      window.__fakeBridge.updateEvent({ event: "Started", contentLength: null });
      window.__fakeBridge.updateEvent({ event: "Progress", chunkLength: 1500 });
    });
    await page.getByText("Downloading v1.1.0 · 1 KB").waitFor();
    assert.equal(await page.getByRole("progressbar").getAttribute("aria-valuenow"), "12");
    await page.evaluate(() => window.__fakeBridge.updateEvent({ event: "Progress", chunkLength: 3 * 1024 * 1024 }));
    await page.getByText("Downloading v1.1.0 · 3.0 MB").waitFor();
    await screenshot(page, "update-downloading-1280x800");

    // "Check now" while downloading does nothing
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Check now" }).click();
    assert.equal((await bridgeState(page)).facilityCalls.filter((c) => c.name === "updater.check").length, 1);

    await page.evaluate(() => window.__fakeBridge.updateEvent({ event: "Finished" }));
    await page.getByText("Installing v1.1.0…").waitFor();
    await page.evaluate(() => window.__fakeBridge.finishUpdate());
    const ready = page.getByRole("status").filter({ hasText: "Update installed — restart to use v1.1.0" });
    await ready.getByText("Save your work first — restart will close the app.").waitFor();
    await ready.getByRole("button", { name: "Restart" }).click();
    await page.waitForFunction(() =>
      window.__fakeBridge.state.facilityCalls.some((c) => c.name === "process.relaunch"),
    );
    await ready.getByRole("button", { name: "Dismiss update banner" }).click();
    await ready.waitFor({ state: "detached" });
  });

  test("a known length shows the percentage; a failed check shows the error; up to date shows nothing", async () => {
    const page = await open({
      seed: { "Velmorra.view.v1": '"settings"' },
      facilities: {
        updaterCheck: [
          { error: "" },
          { error: "signature check failed" },
          { value: { version: "2.0.0", currentVersion: "1.0.4", body: null } },
          { value: null },
        ],
      },
    });
    const check = page.getByRole("button", { name: "Check now" });
    await check.click();
    const alert = page.getByRole("alert").filter({ hasText: "Update check failed" });
    await alert.getByText("Unknown error").waitFor();
    await check.click();
    await alert.getByText("signature check failed").waitFor();
    await screenshot(page, "update-error-1280x800");
    await alert.getByRole("button", { name: "Dismiss update banner" }).click();
    await check.click();
    await page.getByText("Current: v1.0.4").waitFor();
    await page.getByRole("button", { name: "Update now" }).click();
    // The click reaches the shell's download a moment later.
    await page.waitForFunction(() => Boolean(window.__fakeBridge.state.download));
    await page.evaluate(() => {
      window.__fakeBridge.updateEvent({ event: "Started", contentLength: 2000 });
      window.__fakeBridge.updateEvent({ event: "Progress", chunkLength: 1000 });
    });
    await page.getByText("Downloading v2.0.0 · 50%").waitFor();
    await page.evaluate(() => window.__fakeBridge.finishUpdate("disk full"));
    await alert.getByText("disk full").waitFor();
    await alert.getByRole("button", { name: "Dismiss update banner" }).click();
    await check.click();
    await page.waitForFunction(
      () => window.__fakeBridge.state.facilityCalls.filter((c) => c.name === "updater.check").length === 4,
    );
    await page.waitForTimeout(200);
    assert.equal(await page.locator(".qm-update-banner").count(), 0);
  });
});

describe("a build without updates", () => {
  test("no check 6 s after mount, no banner; Check now says updates are not configured", async () => {
    const page = await open({
      seed: { "Velmorra.view.v1": '"settings"' },
      facilities: { updaterConfigured: false, updaterCheck: { error: "the updater has no public key configured" } },
    });
    await page.waitForTimeout(7_000); // past the check a configured build makes 6 s after mount
    const checks = async () => (await bridgeState(page)).facilityCalls.filter((c) => c.name === "updater.check").length;
    assert.equal(await checks(), 0);
    await page.getByRole("button", { name: "Check now" }).click();
    await page.getByRole("status").filter({ hasText: "Updates are not configured in this build." }).waitFor();
    assert.equal(await checks(), 0);
    assert.equal(await page.locator(".qm-update-banner").count(), 0);
    await screenshot(page, "updates-not-configured-1280x800");
  });
});

describe("welcome tour", () => {
  const finishSetup = (page) => page.evaluate(() => window.dispatchEvent(new CustomEvent("velmorra:setup-finished")));

  test("opens once after the set-up; Skip on step 2 stores completion; Show again starts at step 1", async () => {
    const page = await open();
    await finishSetup(page);
    const tour = page.getByRole("dialog", { name: "Welcome tour" });
    await tour.getByRole("heading", { name: "Welcome to Velmorra" }).waitFor();
    assert.equal(await tour.getByRole("button", { name: "← Back" }).isDisabled(), true);
    await screenshot(page, "tour-step1-1280x800");
    await tour.getByRole("button", { name: "Next →" }).click();
    await tour.getByRole("heading", { name: "How the audio reaches your apps" }).waitFor();
    await tour.getByText("2 of 4").waitFor();
    await screenshot(page, "tour-step2-1280x800");
    await tour.getByRole("button", { name: "Skip welcome tour" }).click();
    await tour.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.wizardComplete.v1")), "true");
    await finishSetup(page);
    await page.waitForTimeout(200);
    assert.equal(await tour.count(), 0, "opens only once");

    await page.reload();
    await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
    await finishSetup(page);
    await page.waitForTimeout(200);
    assert.equal(await tour.count(), 0, "completion was stored");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Show again" }).click();
    await tour.getByText("1 of 4").waitFor();
    for (const heading of [
      "How the audio reaches your apps",
      "Hear yourself before going live",
      "Hands-free hotkeys",
    ]) {
      await tour.getByRole("button", { name: "Next →" }).click();
      await tour.getByRole("heading", { name: heading }).waitFor();
    }
    await screenshot(page, "tour-step4-1280x800");
    await tour.getByRole("button", { name: "Let's go →" }).click();
    await tour.waitFor({ state: "detached" });
  });

  test("Tab and Shift+Tab stay inside the tour; Escape closes it as Skip does", async () => {
    const page = await open();
    await finishSetup(page);
    const tour = page.getByRole("dialog", { name: "Welcome tour" });
    await tour.getByRole("button", { name: "Next →" }).click();
    await tour.getByText("2 of 4").waitFor();
    assert.deepEqual(await tabWalk(page, ".qm-tour", 8, false), Array(8).fill(true));
    assert.deepEqual(await tabWalk(page, ".qm-tour", 8, true), Array(8).fill(true));
    await page.keyboard.press("Escape");
    await tour.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.wizardComplete.v1")), "true");
  });
});
