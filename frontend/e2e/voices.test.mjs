// The starter set-up dialog and premium voices inside a stand-in for the
// desktop shell, with a controlled clock for the closing times and time-outs.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, screenshot } from "./support/browser.mjs";
import { pauseClock } from "./support/clock.mjs";
import { browserSuite } from "./support/suite.mjs";
import { COMMANDS } from "./support/commands.mjs";
import { bridgeState, fakeBridgeScript } from "./support/fake-bridge.mjs";

const suite = browserSuite();

const files = (id) => [
  { kind: "model", url: `https://voices.example/${id}/net_g.onnx`, sha256: "00".repeat(32), size: 1000 },
];
const starter = (id, name, tier = "starter") => ({ id, name, tier, files: files(id) });
const CATALOG = {
  version: 1,
  voices: [
    starter("vex", "Vex"),
    starter("mika", "Mika"),
    starter("studio-pro", "Studio Pro", "premium"),
    starter("galley", "Galley"),
    starter("reginald", "Reginald"),
  ],
};

async function inShell({ answers = {}, seed = {}, clock = false } = {}) {
  const page = await openPage(suite.browser, suite.server.url, {
    initScripts: [
      fakeBridgeScript({
        commands: COMMANDS,
        answers: { get_runnable_voice_mod_ids: { value: ["vfx_robot"] }, ...answers },
        seed,
      }),
    ],
  });
  suite.pages.push(page);
  if (clock) await page.clock.install();
  await page.goto(suite.server.url);
  await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
  return page;
}

const calls = async (page, cmd) => (await bridgeState(page)).calls.filter((c) => c.cmd === cmd);
const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => (window.__fakeBridge.state.answers[c] = a), [cmd, answer]);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.fire(e, p), [event, payload]);
const release = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeBridge.release(c, a), [cmd, answer]);
const held = (page, cmd) => page.evaluate((c) => window.__fakeBridge.heldCount(c), cmd);
/** Polls from here: the page's own polling stops while its clock is paused. */
async function until(page, fn, arg) {
  for (let waited = 0; waited < 10_000; waited += 25) {
    if (await page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`condition not met: ${fn}`);
}
const untilHeld = (page, cmd, n = 1) => until(page, ([c, k]) => window.__fakeBridge.heldCount(c) >= k, [cmd, n]);
// Page milliseconds since the page last called `cmd`.
const sinceCall = (page, cmd) =>
  page.evaluate(
    (c) => Math.ceil(performance.now() - window.__fakeBridge.state.calls.findLast((k) => k.cmd === c).at),
    cmd,
  );
const dialog = (page) => page.getByRole("dialog", { name: "Setting up your voices" });
const row = (page, id) => dialog(page).locator(`.qm-setup-row[data-voice-id="${id}"]`);
const chip = (page, id) => row(page, id).locator(".qm-setup-chip");
const tour = (page) => page.getByRole("dialog", { name: "Welcome tour" });
const progress = (voiceId, bytesDownloaded, bytesTotal) => ({
  voiceId,
  currentFileKind: "model",
  bytesDownloaded,
  bytesTotal,
});

describe("starter set-up dialog", () => {
  test("rows for the missing starters only; progress; registration after each; footer; closes 900 ms after the last; tour follows", async () => {
    const page = await inShell({
      clock: true,
      answers: {
        fetch_voice_catalog: { value: CATALOG },
        list_installed_starter_voices: { value: ["mika", "someone-else"] },
        download_starter_voice: { hold: true },
        register_local_voicemod_cmd: { value: null },
      },
    });
    await dialog(page).waitFor();
    await pauseClock(page);
    assert.deepEqual(await dialog(page).locator(".qm-setup-name").allTextContents(), ["Vex", "Galley", "Reginald"]);
    await dialog(page).getByText("This only happens once. About 2 minutes on a typical connection.").waitFor();
    await untilHeld(page, "download_starter_voice");
    assert.deepEqual(await dialog(page).locator(".qm-setup-chip").allTextContents(), [
      "Starting…",
      "Waiting…",
      "Waiting…",
    ]);
    assert.deepEqual((await calls(page, "download_starter_voice"))[0].args, { voice: CATALOG.voices[0] });
    assert.equal(await dialog(page).locator(".qm-setup-summary").textContent(), "0 of 3 done");

    await fire(page, "qm-voice-download-progress", progress("vex", 0, 0));
    await chip(page, "vex").getByText("0%").waitFor();
    await fire(page, "qm-voice-download-progress", progress("vex", 333, 1000));
    await chip(page, "vex").getByText("33%").waitFor();
    await fire(page, "qm-voice-download-progress", progress("reginald", 500, 1000));
    await chip(page, "reginald").getByText("50%").waitFor();
    await fire(page, "qm-voice-download-progress", progress("vex", 1500, 1000));
    await chip(page, "vex").getByText("100%").waitFor();
    await page.waitForTimeout(300); // bars ease to their widths
    await screenshot(page, "setup-dialog-1280x800");

    // registration of Vex (start-up registration registered it once already) overlaps Galley's download
    const vexRegistrations = async () =>
      (await calls(page, "register_local_voicemod_cmd")).filter((c) => c.args.voiceModId === "vex");
    await until(page, () => window.__fakeBridge.state.calls.some((c) => c.cmd === "get_runnable_voice_mod_ids"));
    const before = (await vexRegistrations()).length;
    await release(page, "download_starter_voice", { value: null });
    await chip(page, "vex").getByText("Done").waitFor();
    await untilHeld(page, "download_starter_voice");
    await until(
      page,
      (n) =>
        window.__fakeBridge.state.calls.filter(
          (c) => c.cmd === "register_local_voicemod_cmd" && c.args.voiceModId === "vex",
        ).length > n,
      before,
    );
    const registration = (await vexRegistrations()).at(-1);
    assert.deepEqual(registration.args, { voiceModId: "vex", pitchSemitones: 0, indexRate: 0.75, outputVolumeDb: 0 });
    await until(
      page,
      (seq) => window.__fakeBridge.state.calls.some((c) => c.cmd === "get_runnable_voice_mod_ids" && c.seq > seq),
      registration.seq,
    );
    // a late report does not bring a finished row back
    await fire(page, "qm-voice-download-progress", progress("vex", 10, 1000));
    await page.waitForTimeout(50);
    assert.equal(await chip(page, "vex").textContent(), "Done");

    await release(page, "download_starter_voice", { error: "sha256 mismatch for galley model" });
    await row(page, "galley").getByText("sha256 mismatch for galley model").waitFor();
    assert.equal(await chip(page, "galley").textContent(), "Failed");
    await untilHeld(page, "download_starter_voice");
    await release(page, "download_starter_voice", { value: null });
    await chip(page, "reginald").getByText("Done").waitFor();
    await until(
      page,
      () =>
        window.__fakeBridge.state.calls.filter(
          (c) => c.cmd === "register_local_voicemod_cmd" && c.args.voiceModId === "reginald",
        ).length === 2,
    );
    assert.equal(await dialog(page).locator(".qm-setup-summary").textContent(), "2 of 3 done, 1 failed");
    await page.waitForTimeout(300); // bars ease to their widths
    await screenshot(page, "setup-dialog-ended-1280x800");

    await page.clock.runFor(880);
    assert.equal(await dialog(page).count(), 1, "still open before 900 ms");
    assert.equal(await tour(page).count(), 0);
    await page.clock.runFor(40);
    await dialog(page).waitFor({ state: "detached" });
    await tour(page).waitFor();
  });

  test("the set-up stops waiting after 5 minutes; closes 250 ms after the last row when none is done", async () => {
    const page = await inShell({
      clock: true,
      answers: {
        fetch_voice_catalog: { value: { voices: [starter("galley", "Galley"), starter("mika", "Mika")] } },
        list_installed_starter_voices: { value: [] },
        download_starter_voice: { hold: true },
      },
    });
    await dialog(page).waitFor();
    await pauseClock(page);
    await untilHeld(page, "download_starter_voice");
    // The download's timer started before the pause, on a clock still running.
    await page.clock.runFor(299_000 - (await sinceCall(page, "download_starter_voice")));
    assert.equal(await chip(page, "galley").textContent(), "Starting…");
    await page.clock.runFor(1_100);
    await row(page, "galley").getByText("download of Galley timed out after 300s").waitFor();
    await untilHeld(page, "download_starter_voice", 2);
    await release(page, "download_starter_voice", { error: "" }); // the old one answers late: nothing changes
    await page.clock.runFor(299_000);
    const failedText = row(page, "mika").getByText("download of Mika timed out after 300s");
    for (let waited = 0; waited < 5_000 && (await failedText.count()) === 0; waited += 20) await page.clock.runFor(20);
    assert.equal(await dialog(page).locator(".qm-setup-summary").textContent(), "0 of 2 done, 2 failed");
    await page.clock.runFor(200);
    assert.equal(await dialog(page).count(), 1, "open until 250 ms after the last row ended");
    await page.clock.runFor(60);
    await dialog(page).waitFor({ state: "detached" });
  });

  test("a failed download without a text reads 'Download failed.'; Download in background shows the pill, which expands the dialog", async () => {
    const page = await inShell({
      answers: {
        fetch_voice_catalog: { value: { voices: [starter("mika", "Mika"), starter("goth-mommy", "Goth Mommy")] } },
        list_installed_starter_voices: { value: [] },
        download_starter_voice: { hold: true },
        register_local_voicemod_cmd: { value: null },
      },
    });
    await untilHeld(page, "download_starter_voice");
    await release(page, "download_starter_voice", { error: "" });
    await row(page, "mika").getByText("Download failed.").waitFor();
    await untilHeld(page, "download_starter_voice");
    await fire(page, "qm-voice-download-progress", progress("goth-mommy", 250, 1000));
    await chip(page, "goth-mommy").getByText("25%").waitFor();
    await dialog(page).getByRole("button", { name: "Download in background" }).click();
    await dialog(page).waitFor({ state: "detached" });
    await tour(page).waitFor(); // minimising counts as finished for the tour
    await tour(page).getByRole("button", { name: "Skip welcome tour" }).click();
    const pill = page.getByRole("button", { name: "Expand voice download — 0 of 2 done" });
    await pill.waitFor();
    assert.equal(await pill.locator(".qm-setup-pill-text").textContent(), "Downloading Goth Mommy…");
    assert.equal(await pill.locator(".qm-setup-pill-count").textContent(), "0/2");
    assert.equal(await pill.locator(".qm-setup-pill-bar span").getAttribute("style"), "width: 13%;"); // (0 + 25) / 2, rounded
    await page.waitForTimeout(300); // bars ease to their widths
    await screenshot(page, "setup-pill-1280x800");
    await pill.click();
    await dialog(page).waitFor();
    await dialog(page).getByRole("button", { name: "Download in background" }).click();
    await release(page, "download_starter_voice", { value: null });
    await page.getByRole("button", { name: "Expand voice download — 1 of 2 done" }).waitFor();
    assert.equal(await page.locator(".qm-setup-pill-text").textContent(), "Setting up voices…");
    assert.deepEqual(
      (await calls(page, "register_local_voicemod_cmd")).find((c) => c.args.voiceModId === "goth-mommy").args,
      {
        voiceModId: "goth-mommy",
        pitchSemitones: 12,
        indexRate: 0.75,
        outputVolumeDb: 0,
      },
    );
    await page.locator(".qm-setup-pill").waitFor({ state: "detached" }); // closes itself 900 ms later
  });

  test("all done reads 'All voices ready' and 'Voices ready'", async () => {
    const page = await inShell({
      clock: true,
      answers: {
        fetch_voice_catalog: { value: { voices: [starter("vex", "Vex")] } },
        list_installed_starter_voices: { value: [] },
        download_starter_voice: { hold: true },
      },
    });
    await untilHeld(page, "download_starter_voice");
    await pauseClock(page);
    await dialog(page).getByRole("button", { name: "Download in background" }).click();
    await tour(page).getByRole("button", { name: "Skip welcome tour" }).click();
    await page.locator(".qm-setup-pill").waitFor();
    await release(page, "download_starter_voice", { value: null });
    await page.getByRole("button", { name: "Expand voice download — 1 of 1 done" }).waitFor();
    assert.equal(await page.locator(".qm-setup-pill-text").textContent(), "Voices ready");
    await page.locator(".qm-setup-pill").click();
    assert.equal(await dialog(page).locator(".qm-setup-summary").textContent(), "All voices ready");
    await page.clock.runFor(950);
    await dialog(page).waitFor({ state: "detached" });
  });

  test("every starter on disk: never shown and the tour opens at once; an unreachable catalog shows the error state", async () => {
    const page = await inShell({
      answers: {
        fetch_voice_catalog: { value: CATALOG },
        list_installed_starter_voices: { value: ["vex", "mika", "galley", "reginald"] },
      },
    });
    await tour(page).waitFor();
    assert.equal(await dialog(page).count(), 0);
    assert.equal((await calls(page, "download_starter_voice")).length, 0);

    const offline = await inShell({
      answers: {
        fetch_voice_catalog: { error: "error sending request for url (https://voices.example/catalog.json)" },
        list_installed_starter_voices: { value: [] },
      },
    });
    const fault = offline.getByRole("dialog", { name: "Couldn't reach the voice catalog" });
    await fault.getByText("error sending request for url (https://voices.example/catalog.json)").waitFor();
    await fault
      .getByText(
        "You can still use Velmorra — import a voice mod from the Library or check your internet connection and relaunch.",
      )
      .waitFor();
    assert.equal(await tour(offline).count(), 0);
    await screenshot(offline, "setup-error-1280x800");
    await fault.getByRole("button", { name: "Continue without starter voices" }).click();
    await fault.waitFor({ state: "detached" });
    await tour(offline).waitFor();

    const blank = await inShell({
      answers: { fetch_voice_catalog: { value: CATALOG }, list_installed_starter_voices: { error: "" } },
    });
    await blank
      .getByRole("dialog", { name: "Couldn't reach the voice catalog" })
      .getByText("Could not reach the voice catalog.")
      .waitFor();
  });

  test("a starter whose id is a built-in record turns from unsupported to selectable once downloaded and registered", async () => {
    const page = await inShell({
      answers: {
        fetch_voice_catalog: { value: { voices: [starter("vex", "Vex")] } },
        list_installed_starter_voices: { value: [] },
        download_starter_voice: { hold: true },
        register_local_voicemod_cmd: { error: "voicemod folder missing: vex" },
        get_runnable_voice_mod_ids: { value: ["vfx_robot"] },
      },
    });
    await untilHeld(page, "download_starter_voice");
    await dialog(page).getByRole("button", { name: "Download in background" }).click();
    await tour(page).getByRole("button", { name: "Skip welcome tour" }).click();
    const vex = page.locator('.qm-tile[data-voice-id="vex"]');
    await vex.locator(".qm-tile-sub", { hasText: "unsupported" }).waitFor();
    await setAnswer(page, "register_local_voicemod_cmd", { value: null });
    await setAnswer(page, "get_runnable_voice_mod_ids", { value: ["vfx_robot", "vex"] });
    await release(page, "download_starter_voice", { value: null });
    await vex.locator(".qm-tile-sub", { hasText: "character" }).waitFor();
    await vex.locator(".qm-tile-main").click();
    await page.waitForFunction(() => localStorage.getItem("velmorra.selectedMod.v1") === '"vex"');
  });
});

const premium = (id, name, extra = {}) => ({
  id,
  name,
  description: `${name} premium voice.`,
  category: "Character",
  files: files(id),
  ...extra,
});
const PREMIUM = {
  updatedAt: "2026-12-01T00:00:00Z",
  voices: [
    premium("nyx", "Nyx", { defaults: { pitchSemitones: -2, indexRate: 0.6, outputVolumeDb: 1.5 } }),
    premium("orbit", "Orbit", { category: "Space" }),
    premium("ghost", "Ghost"),
  ],
};
const RECORD = {
  accessToken: "tok-premium",
  refreshToken: "ref-2",
  expiresAt: 4102444800,
  claims: { email: "pat@example.com" },
};

describe("premium voices", () => {
  test("catalog at load and on the token change; voices on disk registered once; a signed-out pick is not taken", async () => {
    const signedOut = await inShell({
      answers: {
        fetch_premium_catalog: { value: PREMIUM },
        list_installed_starter_voices: { value: ["ghost", "vex"] },
        register_local_voicemod_cmd: { value: null },
      },
    });
    await signedOut.locator('.qm-tile[data-voice-id="nyx"]').waitFor();
    assert.deepEqual((await calls(signedOut, "fetch_premium_catalog"))[0].args, {
      apiBase: "https://api.velmorra.app",
      bearerToken: "",
    });
    await signedOut.waitForFunction(() =>
      window.__fakeBridge.state.calls.some(
        (c) => c.cmd === "register_local_voicemod_cmd" && c.args.voiceModId === "ghost",
      ),
    );
    const ghostRegistrations = (await calls(signedOut, "register_local_voicemod_cmd")).filter(
      (c) => c.args.voiceModId === "ghost",
    );
    assert.deepEqual(
      ghostRegistrations.map((c) => c.args),
      [{ voiceModId: "ghost", pitchSemitones: 0, indexRate: 0.75, outputVolumeDb: 0 }],
    );
    // premium covers are loaded ahead like every other voice's
    await signedOut.waitForFunction(() =>
      performance.getEntriesByType("resource").some((e) => e.name.endsWith("/orbit.png")),
    );
    // a pick while signed out cannot run the voice: no download, no selection, the page says why
    await signedOut.locator('.qm-tile[data-voice-id="orbit"] .qm-tile-sub', { hasText: "tap to download" }).waitFor();
    await signedOut.locator('.qm-tile[data-voice-id="orbit"] .qm-tile-main').click();
    await signedOut
      .getByRole("status")
      .filter({ hasText: /^Sign in to download Orbit\./ })
      .waitFor();
    assert.equal((await calls(signedOut, "download_premium_voice")).length, 0);
    assert.ok(!(await calls(signedOut, "set_voice_mod")).some((c) => c.args.voiceModId === "orbit"));

    const page = await inShell({
      seed: { "velmorra.auth.v1": JSON.stringify(RECORD) },
      answers: { fetch_premium_catalog: { value: PREMIUM }, list_installed_starter_voices: { value: [] } },
    });
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "fetch_premium_catalog").length === 2,
    );
    assert.deepEqual(
      (await calls(page, "fetch_premium_catalog")).map((c) => c.args.bearerToken),
      ["", "tok-premium"],
    );
  });

  test("a premium voice this build cannot run is not downloaded when a signed-in user picks it; the page says why", async () => {
    const page = await inShell({
      seed: { "velmorra.auth.v1": JSON.stringify(RECORD) },
      answers: {
        get_engine_info: { value: { backend: "memory", audioServer: "PulseAudio", voiceConversion: false } },
        fetch_premium_catalog: { value: PREMIUM },
        list_installed_starter_voices: { value: [] },
      },
    });
    await page.getByRole("button", { name: "P", exact: true }).waitFor();
    await page
      .locator('.qm-tile[data-voice-id="nyx"] .qm-tile-sub', { hasText: "not available in this build" })
      .waitFor();
    await page.locator('.qm-tile[data-voice-id="nyx"] .qm-tile-main').click();
    await page
      .getByRole("status")
      .filter({ hasText: /^Nyx is not available in this build/ })
      .waitFor();
    await page.waitForTimeout(200);
    assert.equal((await calls(page, "download_premium_voice")).length, 0);
    assert.equal(await page.getByRole("region", { name: "Voice downloads" }).count(), 0);
    assert.ok(!(await calls(page, "set_voice_mod")).some((c) => c.args.voiceModId === "nyx"));
  });

  test("a signed-in pick downloads, registers, refreshes and selects; progress, panel states, Retry, Dismiss and removal after 4 s", async () => {
    const page = await inShell({
      clock: true,
      seed: { "velmorra.auth.v1": JSON.stringify(RECORD) },
      answers: {
        fetch_premium_catalog: { value: PREMIUM },
        list_installed_starter_voices: { value: [] },
        download_premium_voice: { hold: true },
        register_local_voicemod_cmd: { value: null },
      },
    });
    await page.getByRole("button", { name: "P", exact: true }).waitFor();
    await page.locator('.qm-tile[data-voice-id="nyx"] .qm-tile-sub', { hasText: "tap to download" }).waitFor();
    await page.locator('.qm-tile[data-voice-id="nyx"] .qm-tile-main').click();
    const panel = page.getByRole("region", { name: "Voice downloads" });
    await panel.getByText("1 download").waitFor();
    await pauseClock(page);
    await untilHeld(page, "download_premium_voice");
    assert.deepEqual((await calls(page, "download_premium_voice"))[0].args, {
      bearerToken: "tok-premium",
      voice: PREMIUM.voices[0],
    });
    // a second pick of the same voice while it downloads adds nothing
    await page.locator('.qm-tile[data-voice-id="nyx"] .qm-tile-main').click();
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await held(page, "download_premium_voice"), 1);
    await fire(page, "qm-voice-download-progress", progress("nyx", 0, 0));
    await fire(page, "qm-voice-download-progress", progress("nyx", 371, 1000));
    await panel.locator('.qm-dl-row[data-voice-id="nyx"] .qm-dl-state', { hasText: "37%" }).waitFor();

    // a second download, then the user picks another voice: that one is not selected when it completes
    await page.locator('.qm-tile[data-voice-id="ghost"] .qm-tile-main').click();
    await panel.getByText("2 downloads").waitFor();
    await fire(page, "qm-voice-download-progress", progress("ghost", 100, 1000));
    await panel.getByRole("button", { name: /2 downloads/ }).click();
    await panel.getByRole("button", { name: "2 downloads 24%" }).waitFor(); // (37 + 10) / 2
    await panel.getByRole("button", { name: /2 downloads/ }).click();
    await page.waitForTimeout(300); // bars ease to their widths
    await screenshot(page, "premium-panel-1280x800");

    await setAnswer(page, "get_runnable_voice_mod_ids", { value: ["vfx_robot", "nyx"] });
    await release(page, "download_premium_voice", { value: null }); // nyx
    await panel.locator('.qm-dl-row[data-voice-id="nyx"] .qm-dl-state', { hasText: "Ready" }).waitFor();
    assert.deepEqual((await calls(page, "register_local_voicemod_cmd")).at(-1).args, {
      voiceModId: "nyx",
      pitchSemitones: -2,
      indexRate: 0.6,
      outputVolumeDb: 1.5,
    });
    assert.equal(
      (await calls(page, "set_voice_mod")).some((c) => c.args.voiceModId === "nyx"),
      false,
      "ghost was asked for last",
    );
    await release(page, "download_premium_voice", { error: "HTTP 402: subscription required" });
    await panel.locator('.qm-dl-row[data-voice-id="ghost"]').getByText("HTTP 402: subscription required").waitFor();
    assert.deepEqual(await panel.locator(".qm-dl-row").evaluateAll((rows) => rows.map((r) => r.dataset.voiceId)), [
      "ghost",
      "nyx",
    ]);
    assert.equal(await panel.locator(".qm-dl-toggle .qm-dl-heading").textContent(), "1 failed");

    // Retry selects the voice again, which downloads it; this time it is the last asked for and gets selected
    await panel.getByRole("button", { name: "Retry downloading Ghost" }).click();
    await untilHeld(page, "download_premium_voice");
    await setAnswer(page, "get_runnable_voice_mod_ids", { value: ["vfx_robot", "nyx", "ghost"] });
    await release(page, "download_premium_voice", { value: null });
    await until(page, () =>
      window.__fakeBridge.state.calls.some((c) => c.cmd === "set_voice_mod" && c.args.voiceModId === "ghost"),
    );
    await panel.locator(".qm-dl-toggle .qm-dl-heading", { hasText: "2 complete" }).waitFor();
    await panel.getByRole("button", { name: "Dismiss Nyx" }).click();
    await panel.locator(".qm-dl-toggle .qm-dl-heading", { hasText: "1 complete" }).waitFor();
    await page.clock.runFor(3_900);
    assert.equal(await panel.locator(".qm-dl-row").count(), 1);
    await page.clock.runFor(200);
    await page.clock.runFor(300); // the leave animation
    await panel.waitFor({ state: "detached" });
  });
});
