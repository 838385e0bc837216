// The Console view and the voice library: in the browser preview and inside a
// stand-in for the desktop shell, with a controlled clock for timed behaviour.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, screenshot } from "./support/browser.mjs";
import { pauseClock } from "./support/clock.mjs";
import { browserSuite } from "./support/suite.mjs";
import { COMMANDS } from "./support/commands.mjs";
import { bridgeState, fakeBridgeScript, seedScript } from "./support/fake-bridge.mjs";
import { device, readyRouting } from "./support/devices.mjs";
import { escapeOnFirstDraw } from "./support/press.mjs";

const suite = browserSuite();

const BUILT_IN_IDS = [
  "vex",
  "mika",
  "the-trailer",
  "reginald",
  "goth-mommy",
  "galley",
  "vfx_pilot_radio",
  "vfx_telephone",
  "vfx_megaphone",
  "vfx_robot",
  "vfx_reverb",
  "vfx_demon",
  "vfx_autotune",
  "mic_clean_studio",
  "mic_podcast",
];

const DEVICES = [
  device("wasapi:mic", "Studio Mic", "input", "physical", true),
  device("wasapi:spk", "Speakers", "output", "physical", true),
  device("wasapi:cable", "CABLE Input (VB-Audio Virtual Cable)", "output", "virtual_sink"),
];
const READY = readyRouting("wasapi:mic");
const CABLE_READY = { status: "ready", endpoint_visible: true, registry_present: true };
const CABLE_MISSING = { status: "not_installed", endpoint_visible: false, registry_present: false };

function baseAnswers() {
  return {
    list_audio_devices: { value: DEVICES },
    get_routing_status: { value: READY },
    apply_routing_plan: { value: READY },
    get_runnable_voice_mod_ids: { value: BUILT_IN_IDS },
    get_runtime_state: { value: { kind: "running" } },
    get_chunk_size_override_ms: { value: 0 },
    detect_vbcable: { value: CABLE_READY },
  };
}

async function untilLoaded(page) {
  await page.goto(suite.server.url);
  await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
  return page;
}

/** Inside the stand-in shell. clock: install a controllable clock before the page loads. */
async function inShell({ answers = {}, seed = {}, clock = false, engineRunning = false } = {}) {
  const page = await openPage(suite.browser, suite.server.url, {
    initScripts: [
      fakeBridgeScript({ commands: COMMANDS, answers: { ...baseAnswers(), ...answers }, seed, engineRunning }),
    ],
  });
  suite.pages.push(page);
  if (clock) await page.clock.install();
  return untilLoaded(page);
}

/** In the browser preview (no shell). clock: install a controllable clock before the page loads. */
async function inPreview(seed = {}, { clock = false, ...options } = {}) {
  const page = await openPage(suite.browser, suite.server.url, { ...options, initScripts: [seedScript(seed)] });
  suite.pages.push(page);
  if (clock) await page.clock.install();
  return untilLoaded(page);
}

const calls = async (page, cmd) => (await bridgeState(page)).calls.filter((c) => c.cmd === cmd);
const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => (window.__fakeBridge.state.answers[c] = a), [cmd, answer]);
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const tile = (page, id) => page.locator(`.qm-tile[data-voice-id="${id}"]`);
const stage = (page) => page.getByRole("region", { name: "Voice stage" });
// Waits until a slider's readout on the stage reads exactly `text`: the stage
// redraws after the key or click that changed it, later on a busy machine.
async function readoutReads(page, slider, text) {
  const exact = new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  await stage(page).locator(`[data-slider="${slider}"] .qm-slider-readout`, { hasText: exact }).waitFor();
}

describe("Console in the browser preview", () => {
  test("select Vex, start: starting then running with moving meters; stop returns to idle", async () => {
    const page = await inPreview({}, { clock: true });
    await page.getByRole("heading", { name: "Setting up your voices" }).waitFor();
    // Vex becomes runnable once start-up registration has run
    await tile(page, "vex").locator(".qm-tile-sub", { hasText: "character" }).waitFor();
    await tile(page, "vex").locator(".qm-tile-main").click();
    await stage(page).getByRole("heading", { name: "Vex" }).waitFor();
    assert.equal(await stage(page).locator(".qm-stage-meta").textContent(), "RVC · character · with retrieval index");
    assert.equal(await stored(page, "velmorra.selectedMod.v1"), "vex");

    const transport = stage(page).locator(".qm-transport-btn");
    assert.equal(await transport.getAttribute("aria-label"), "Start engine");
    assert.equal(await transport.locator(".qm-transport-hint").textContent(), "click to begin");
    assert.equal(await stage(page).locator(".qm-latency-word").textContent(), "engine offline");
    // The preview's start takes a moment of the page's time, which stands
    // still until the test has seen it starting.
    await pauseClock(page);
    await transport.click();
    await transport.locator(".qm-transport-label", { hasText: "Starting" }).waitFor();
    assert.equal(await transport.isDisabled(), true);
    await page.clock.resume();
    await transport.locator(".qm-transport-label", { hasText: "Stop" }).waitFor();
    assert.equal(await transport.getAttribute("aria-label"), "Stop engine");
    assert.equal(await stage(page).locator(".qm-eyebrow").textContent(), "Now performing");

    const input = page.locator('[data-meter="input"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-meter="input"] .qm-seg.is-lit').length > 0);
    await page.waitForFunction(
      () => (document.querySelector('[data-readout="output"] .qm-meter-value')?.textContent ?? "-∞") !== "-∞",
    );
    assert.match(await input.locator(".qm-meter-value").textContent(), /^-\d+\.\d$/);
    // The preview animates a figure (the shell shows the engine's own).
    await page.waitForFunction(() =>
      /^[1-9]\d* ms$/.test(document.querySelector(".qm-latency-value")?.textContent ?? ""),
    );
    await page.waitForTimeout(500);
    await screenshot(page, "console-stage-1280x800");

    await transport.click();
    await transport.locator(".qm-transport-label", { hasText: "Start" }).waitFor();
    assert.equal(await input.locator(".qm-meter-value").textContent(), "-∞");
    assert.equal(await input.locator(".qm-seg.is-lit").count(), 0);
    assert.equal(await input.locator(".qm-seg.is-peak").count(), 0);
    assert.equal(await page.locator(".qm-pill").textContent(), "Idle");
    assert.equal(await stage(page).locator(".qm-latency-value").textContent(), "—");
  });

  test("Listen In plays to the headphones and turns off again", async () => {
    const page = await inPreview({ "velmorra.selectedMod.v1": '"vex"', "velmorra.output.v1": '"out_default"' });
    const listen = stage(page).getByRole("button", { name: "Listen In" });
    await page.waitForFunction(() => document.querySelector('[title^="Listen on"]'));
    assert.equal(await listen.getAttribute("title"), "Listen on Headphones (Arctis Nova Pro)");
    await listen.click();
    const listening = stage(page).getByRole("button", { name: "Listening" });
    await listening.waitFor();
    assert.equal(await listening.getAttribute("title"), "Stop listening to your voice locally");
    await listening.click();
    await stage(page).getByRole("button", { name: "Listen In" }).waitFor();
  });

  test("the preview has no virtual-cable probe: the banner shows and Dismiss hides it for the page's life", async () => {
    const page = await inPreview();
    const banner = page.getByRole("region", { name: "Virtual audio device" });
    await banner.getByText("Virtual audio device not detected").waitFor();
    await banner.getByRole("button", { name: "Install" }).click();
    await banner.getByRole("alert").waitFor();
    assert.equal(await banner.getByRole("button", { name: "Install" }).isDisabled(), false);
    await banner.getByRole("button", { name: "Dismiss for this session" }).click();
    await banner.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Console", exact: true }).click();
    await page.locator('[data-view="dashboard"]').waitFor();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForTimeout(200);
    assert.equal(await banner.count(), 0);
  });

  test("screenshots of the Console and the Library at 1280 by 800", async () => {
    const page = await inPreview({
      "velmorra.selectedMod.v1": '"galley"',
      "velmorra.favoriteVoiceIds.v1": '["galley","vex"]',
      "velmorra.engineTuning.v1": JSON.stringify({ inputGateDb: -42, outputGateDb: -30 }),
    });
    await page.getByRole("region", { name: "Virtual audio device" }).waitFor();
    await stage(page).locator(".qm-transport-btn").click();
    await stage(page).locator(".qm-transport-label", { hasText: "Stop" }).waitFor();
    await page.waitForTimeout(700);
    await screenshot(page, "console-running-1280x800");
    await page
      .getByRole("region", { name: "Library" })
      .getByRole("heading", { name: "Library" })
      .scrollIntoViewIfNeeded();
    await page
      .locator(".qm-view-scroll")
      .evaluate((el) => el.scrollBy(0, el.querySelector(".qm-library").getBoundingClientRect().top - 80));
    await page.waitForTimeout(200);
    await screenshot(page, "library-1280x800");
  });
});

describe("Console inside the shell", () => {
  test("inside the shell the latency readout shows the engine's own figure as the runtime state reports it", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"vex"' } });
    await stage(page).getByRole("heading", { name: "Vex" }).waitFor();
    const value = stage(page).locator(".qm-latency-value");
    const word = stage(page).locator(".qm-latency-word");
    await stage(page).locator(".qm-transport-btn").click();
    await stage(page).locator(".qm-transport-label", { hasText: "Stop" }).waitFor();
    assert.equal(await value.textContent(), "—"); // nothing measured yet: no figure
    assert.equal(await word.textContent(), "");
    await setAnswer(page, "get_runtime_state", { value: { kind: "running", latencyMs: 27.4 } });
    await stage(page).locator(".qm-latency-value", { hasText: "27 ms" }).waitFor();
    assert.equal(await word.textContent(), "optimal");
    await setAnswer(page, "get_runtime_state", { value: { kind: "running", latencyMs: 131.6 } });
    await stage(page).locator(".qm-latency-value", { hasText: "132 ms" }).waitFor();
    assert.equal(await word.textContent(), "acceptable");
  });

  test("gate lines: click, off zone, keys; each change is sent and stored", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"vex"' } });
    const bar = page.locator('[data-meter="input"] .qm-meter-bar');
    const handle = page.getByRole("slider", {
      name: "Input gate threshold (drag to set; arrow keys to nudge; Backspace to turn off)",
    });
    assert.equal(await handle.getAttribute("aria-valuetext"), "off");
    assert.equal(await handle.getAttribute("title"), "Gate off — click or drag on the meter to enable");
    const box = await bar.boundingBox();
    const sent = async () => (await calls(page, "set_input_gate_threshold_db_cmd")).slice(1).map((c) => c.args.db);

    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await handle.getAttribute("aria-valuetext"), "-30.0 dBFS");
    assert.equal(
      await handle.getAttribute("title"),
      "Gate threshold: -30.0 dBFS — drag to set, drag to far left to disable",
    );
    assert.equal((await stored(page, "velmorra.engineTuning.v1")).inputGateDb, -30);
    assert.equal(await page.locator('[data-meter="input"] .qm-seg.is-gated').count(), 16);
    assert.deepEqual(await sent(), [-30]);

    // a drag sends every position on the way; the left 5 % turns the gate off
    await page.mouse.move(box.x + box.width * 0.75, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.25, box.y + 5, { steps: 3 });
    await page.mouse.move(box.x + box.width * 0.02, box.y + 5);
    await page.mouse.up();
    assert.equal(await handle.getAttribute("aria-valuetext"), "off");
    assert.equal((await stored(page, "velmorra.engineTuning.v1")).inputGateDb, null);
    const dragged = await sent();
    assert.ok(dragged.length >= 5, `every move is sent: ${dragged}`);
    assert.equal(dragged[1], -15);
    assert.equal(dragged.at(-1), null);

    await handle.focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await handle.getAttribute("aria-valuetext"), "-59.0 dBFS");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowUp");
    assert.equal(await handle.getAttribute("aria-valuetext"), "0.0 dBFS");
    await page.keyboard.press("ArrowDown");
    assert.equal((await stored(page, "velmorra.engineTuning.v1")).inputGateDb, -1);
    await page.keyboard.press("Backspace");
    assert.equal(await handle.getAttribute("aria-valuetext"), "off");
    assert.deepEqual((await sent()).slice(-5), [-59, 0, 0, -1, null]);
    // the output gate was never touched
    assert.equal((await calls(page, "set_output_gate_threshold_db_cmd")).length, 1);
  });

  test("meters: full scale lights every segment; the peak holds 1400 ms, then falls to the level", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"vex"' }, clock: true });
    await stage(page).locator(".qm-transport-btn").click();
    await stage(page).locator(".qm-transport-label", { hasText: "Stop" }).waitFor();
    await pauseClock(page);
    const meter = page.locator('[data-meter="input"]');
    const peak = () =>
      meter.locator(".qm-seg").evaluateAll((segs) => segs.findIndex((s) => s.classList.contains("is-peak")));
    await setAnswer(page, "get_input_level", { value: 1 });
    await page.clock.runFor(200);
    await meter.locator(".qm-meter-value", { hasText: "0.0" }).waitFor();
    assert.equal(await meter.locator(".qm-seg.is-lit").count(), 32);
    assert.equal(await peak(), 31);

    await setAnswer(page, "get_input_level", { value: 10 ** (-30 / 20) });
    await page.clock.runFor(1000);
    await meter.locator(".qm-meter-value", { hasText: "-30.0" }).waitFor();
    assert.equal(await meter.locator(".qm-seg.is-lit").count(), 16);
    assert.equal(await peak(), 31, "held");
    await page.clock.runFor(500);
    const falling = await peak();
    assert.ok(falling > 16 && falling < 31, `falling one segment per reading: ${falling}`);
    await page.clock.runFor(1500);
    assert.equal(await peak(), 16, "meets the current level");

    // silence: no lit segment and "-∞"
    await setAnswer(page, "get_input_level", { value: 0 });
    await page.clock.runFor(100);
    assert.equal(await meter.locator(".qm-meter-value").textContent(), "-∞");
    assert.equal(await meter.locator(".qm-seg.is-lit").count(), 0);
  });

  test("a rejected gate command is logged and the stored value stays", async () => {
    const page = await inShell({
      seed: { "velmorra.selectedMod.v1": '"vex"' },
      answers: {
        set_output_gate_threshold_db_cmd: [
          { value: null },
          { error: "output gate threshold must be in [-120, 0] dBFS or -Infinity (off); got 1" },
        ],
      },
    });
    const logged = [];
    page.on("console", (m) => m.type() === "warning" && logged.push(m.text()));
    const handle = page.getByRole("slider", { name: /^Output gate threshold/ });
    await handle.focus();
    await page.keyboard.press("Home");
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("velmorra.engineTuning.v1")).outputGateDb === -60);
    await page.waitForTimeout(100);
    assert.ok(
      logged.some((l) => l.startsWith("[quorvane] output gate apply failed:")),
      logged.join("\n"),
    );
    assert.equal(await page.locator(".qm-pill-error").count(), 0);
  });

  test("Listen In is disabled when the stored output is the only output", async () => {
    const page = await inShell({
      seed: { "velmorra.selectedMod.v1": '"vex"', "velmorra.output.v1": '"wasapi:spk"' },
      answers: { list_audio_devices: { value: [DEVICES[0], DEVICES[1]] } },
    });
    const listen = stage(page).getByRole("button", { name: "Listen In" });
    await page.waitForFunction(() => document.querySelector('[title="No listen-in device available"]'));
    assert.equal(await listen.isDisabled(), true);
  });

  test("a Listen In failure becomes the header error", async () => {
    const page = await inShell({
      seed: { "velmorra.selectedMod.v1": '"vex"', "velmorra.output.v1": '"wasapi:spk"' },
      answers: { set_monitoring_device: { error: "Selected monitoring device is no longer present." } },
    });
    const listen = stage(page).getByRole("button", { name: "Listen In" });
    // the stored output is the default speakers, so the first other output is the candidate
    assert.equal(await listen.getAttribute("title"), "Listen on CABLE Input (VB-Audio Virtual Cable)");
    await listen.click();
    await page.locator(".qm-pill-error", { hasText: "Selected monitoring device is no longer present." }).waitFor();
    assert.deepEqual(
      (await calls(page, "set_monitoring_device")).map((c) => c.args),
      [{ deviceId: "wasapi:cable" }],
    );
  });

  test("chunk size: a rejected preset keeps the panel open and storage unchanged; an accepted one closes it", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"vex"' } });
    const chip = page.locator(".qm-chunk-chip");
    await page.waitForFunction(() => document.querySelector(".qm-chunk-chip")?.disabled === false);
    assert.equal((await chip.textContent()).replace(/\s+/g, " "), "480 ms · Balanced");
    const rejection = "chunk_size_ms must be 0 (default) or in [240, 2000]; got 800";
    await setAnswer(page, "set_chunk_size_override_ms_cmd", { error: rejection });
    await chip.click();
    const panel = page.getByRole("dialog", { name: "Processing chunk size" });
    assert.deepEqual(await panel.locator(".qm-chunk-row-ms").allTextContents(), [
      "480 ms",
      "240 ms",
      "300 ms",
      "400 ms",
      "480 ms",
      "600 ms",
      "800 ms",
      "1024 ms",
      "1500 ms",
    ]);
    await screenshot(page, "chunk-panel-1280x800");
    await panel.locator('[data-ms="800"]').click();
    assert.equal(await panel.getByRole("alert").textContent(), rejection);
    assert.equal((await stored(page, "velmorra.engineTuning.v1")).chunkSizeMs, 0);

    await setAnswer(page, "set_chunk_size_override_ms_cmd", { value: null });
    const reads = (await calls(page, "get_chunk_size_override_ms")).length;
    await setAnswer(page, "get_chunk_size_override_ms", { value: 800 });
    await panel.locator('[data-ms="800"]').click();
    await panel.waitFor({ state: "detached" });
    assert.equal((await stored(page, "velmorra.engineTuning.v1")).chunkSizeMs, 800);
    assert.equal((await chip.textContent()).replace(/\s+/g, " "), "800 ms · Gaming");
    // the chunk-size event makes the chip read the engine again
    await page.waitForFunction(
      (n) => window.__fakeBridge.state.calls.filter((c) => c.cmd === "get_chunk_size_override_ms").length > n,
      reads,
    );

    await chip.click();
    await panel.waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("qm-chunk-chip")), true);
  });

  test("auto-adjust: the notice, Undo with the stored setting, and closing after 10 s", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"vex"' }, clock: true });
    await stage(page).locator(".qm-transport-btn").click();
    await stage(page).locator(".qm-transport-label", { hasText: "Stop" }).waitFor();
    await pauseClock(page);
    await setAnswer(page, "take_auto_chunk_adjust_event_cmd", [
      { value: { toMs: 800, direction: "up" } },
      { value: null },
    ]);
    const notice = page.locator(".qm-notice");
    await page.clock.runFor(2000);
    await notice.waitFor();
    await page.waitForTimeout(300); // the entry animation runs on the real clock
    assert.equal(await notice.locator("strong").textContent(), "Latency auto-adjusted");
    assert.equal(
      await notice.locator(".qm-notice-text span").textContent(),
      "The system was stuttering, so we bumped your latency to 800 ms for stability.",
    );
    await screenshot(page, "auto-adjust-notice-1280x800");
    const before = (await calls(page, "set_chunk_size_override_ms_cmd")).length;
    await notice.getByRole("button", { name: "Undo" }).click();
    await page.clock.runFor(240);
    await notice.waitFor({ state: "detached" });
    const sets = await calls(page, "set_chunk_size_override_ms_cmd");
    assert.deepEqual(
      sets.slice(before).map((c) => c.args),
      [{ ms: 0 }],
      "the engine default goes back",
    );
    assert.equal((await stored(page, "velmorra.engineTuning.v1")).chunkSizeMs, 0);

    await setAnswer(page, "take_auto_chunk_adjust_event_cmd", [
      { value: { toMs: 480, direction: "down" } },
      { value: null },
    ]);
    // step until the notice shows, so its 10 s are counted from a known moment
    for (let waited = 0; waited < 2100 && (await notice.count()) === 0; waited += 100) await page.clock.runFor(100);
    assert.equal(await notice.locator("strong").textContent(), "Latency restored");
    assert.equal(await notice.getByRole("button", { name: "Undo" }).count(), 0);
    await page.clock.runFor(9700);
    assert.equal(await notice.count(), 1, "still shown before 10 s");
    await page.clock.runFor(700);
    await notice.waitFor({ state: "detached" });
  });

  test("virtual-cable banner: after Install the probe runs at 3, 8, 16 and 30 s and the banner confirms once found", async () => {
    const page = await inShell({ answers: { detect_vbcable: { value: CABLE_MISSING } }, clock: true });
    const banner = page.getByRole("region", { name: "Virtual audio device" });
    await banner.waitFor();
    await pauseClock(page);
    const probes = async () => (await calls(page, "detect_vbcable")).length;
    const start = await probes();
    await banner.getByRole("button", { name: "Install" }).click();
    await banner.getByRole("button", { name: "Installing…" }).waitFor();
    assert.equal((await calls(page, "install_vbcable")).length, 1);

    const seen = [];
    for (const second of [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]) {
      await page.clock.runFor(1000);
      if ((await probes()) > start + seen.length) seen.push(second);
    }
    assert.deepEqual(seen, [3, 8, 16]);
    await setAnswer(page, "detect_vbcable", { value: { ...CABLE_MISSING, status: "needs_reboot" } });
    await page.clock.runFor(13_999);
    assert.equal(await probes(), start + 3);
    await page.clock.runFor(1);
    await banner.getByText("Virtual audio device installed").waitFor();
    await banner.getByRole("button", { name: "Close" }).click();
    await banner.waitFor({ state: "detached" });
  });

  test("virtual-cable banner: Install ends in a confirmation in the banner's place, so nothing below moves", async () => {
    const page = await inShell({
      answers: { detect_vbcable: { value: CABLE_MISSING }, install_vbcable: { value: null } },
      clock: true,
    });
    const banner = page.getByRole("region", { name: "Virtual audio device" });
    await banner.waitFor();
    await pauseClock(page);
    const below = page.locator(".qm-console-main");
    const before = { banner: await banner.boundingBox(), below: await below.boundingBox() };
    await banner.getByRole("button", { name: "Install" }).click();
    await setAnswer(page, "detect_vbcable", { value: CABLE_READY });
    await page.clock.runFor(3000);
    const status = banner.getByRole("status");
    await status.getByText("Virtual audio device installed").waitFor();
    assert.equal(
      await status.locator("span").first().textContent(),
      "Discord, Steam, and OBS can now use “CABLE Output (VB-Audio Virtual Cable)” as their microphone.",
    );
    const after = { banner: await banner.boundingBox(), below: await below.boundingBox() };
    assert.ok(Math.abs(after.banner.height - before.banner.height) <= 2, JSON.stringify({ before, after }));
    assert.ok(Math.abs(after.below.y - before.below.y) <= 2, JSON.stringify({ before, after }));
    await screenshot(page, "cable-installed-confirmation-1280x800");
    // the confirmation stays until closed, and a later probe does not take it away
    await page.clock.runFor(60_000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await status.waitFor();
    await banner.getByRole("button", { name: "Close" }).click();
    await banner.waitFor({ state: "detached" });
  });

  test("virtual-cable banner: a cable the audio server loses at its restart is confirmed with that said", async () => {
    const page = await inShell({
      answers: {
        detect_vbcable: { value: CABLE_MISSING },
        install_vbcable: { value: { lastsUntilServerRestart: true } },
      },
      clock: true,
    });
    const banner = page.getByRole("region", { name: "Virtual audio device" });
    await banner.waitFor();
    await pauseClock(page);
    await banner.getByRole("button", { name: "Install" }).click();
    await setAnswer(page, "detect_vbcable", { value: CABLE_READY });
    await page.clock.runFor(3000);
    await banner
      .getByText(
        "Your audio server does not load your own settings, so the cable lasts until it restarts: install it again then.",
      )
      .waitFor();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page
      .getByText(
        "Your audio server does not load your own settings, so the cable lasts until it restarts: install it again then.",
      )
      .waitFor();
  });

  test("virtual-cable banner: on Linux it speaks of Velmorra's own cable", async () => {
    const page = await inShell({ answers: { detect_vbcable: { value: CABLE_MISSING } } });
    const banner = page.getByRole("region", { name: "Virtual audio device" });
    await banner.waitFor();
    assert.match(await page.evaluate(() => navigator.platform), /linux/i, "the browser tests run on Linux");
    assert.equal(
      await banner.locator(".qm-cable-text span").first().textContent(),
      "Velmorra routes transformed audio into Discord, Steam, and OBS through a virtual cable of its own, made on your audio server. One click sets it up.",
    );
  });

  test("once Install finds the cable the devices are enumerated again: the pickers list it and, nothing chosen, it is the output", async () => {
    const withoutCable = DEVICES.filter((d) => d.origin !== "virtual_sink");
    const page = await inShell({
      answers: {
        detect_vbcable: { value: CABLE_MISSING },
        list_audio_devices: { value: withoutCable },
        refresh_audio_devices: { value: DEVICES },
      },
      clock: true,
    });
    const banner = page.getByRole("region", { name: "Virtual audio device" });
    await banner.waitFor();
    await pauseClock(page);
    const plannedOutputs = async () => (await calls(page, "set_output_device")).map((c) => c.args.deviceId);
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "set_output_device"));
    // no cable yet: the speakers are used, not stored, so the cable can still take their place
    assert.deepEqual(await plannedOutputs(), ["wasapi:spk"]);
    assert.equal(await stored(page, "velmorra.output.v1"), "");

    await banner.getByRole("button", { name: "Install" }).click();
    await banner.getByRole("button", { name: "Installing…" }).waitFor();
    await setAnswer(page, "detect_vbcable", { value: CABLE_READY });
    await page.clock.runFor(3000);
    await banner.getByText("Virtual audio device installed").waitFor();
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "set_output_device").length === 2,
    );
    assert.equal((await calls(page, "refresh_audio_devices")).length, 1);
    assert.deepEqual(await plannedOutputs(), ["wasapi:spk", "wasapi:cable"]);
    assert.equal(await stored(page, "velmorra.output.v1"), "wasapi:cable");

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const output = page.getByRole("button", { name: "Output (virtual cable)" });
    await output.click();
    const options = page.getByRole("listbox", { name: "Output (virtual cable)" }).getByRole("option");
    assert.deepEqual(await options.locator(".qm-picker-label").allTextContents(), [
      "Speakers",
      "CABLE Input (VB-Audio Virtual Cable)",
    ]);
    assert.equal(await options.nth(1).getAttribute("aria-selected"), "true");
    await screenshot(page, "cable-installed-output-picker-1280x800");
  });

  test("a rejected installer launch shows its text and the button returns", async () => {
    const page = await inShell({
      answers: {
        detect_vbcable: { error: "probe failed" },
        install_vbcable: { error: "The installer could not be started." },
      },
    });
    const banner = page.getByRole("region", { name: "Virtual audio device" });
    await banner.getByRole("button", { name: "Install" }).click();
    assert.equal(await banner.getByRole("alert").textContent(), "The installer could not be started.");
    assert.equal(await banner.getByRole("button", { name: "Install" }).isDisabled(), false);
  });

  test("tuning sliders: a starter voice only stores its value; an imported voice also sends it", async () => {
    const imported = {
      id: "vm_abc12345_lx0",
      name: "My Voice",
      description: "",
      category: "Custom",
      enabled: true,
      favorite: false,
      modelType: "RVC",
      modelPath: "C:/m/net_g.onnx",
      indexPath: "",
      license: "user-owned or permission confirmed",
      createdAt: 5,
      indexRate: 0.5,
      outputVolumeDb: -1,
      bundled: false,
    };
    const page = await inShell({
      seed: { "velmorra.voiceMods": JSON.stringify([imported]), "velmorra.selectedMod.v1": '"mika"' },
      answers: { get_runnable_voice_mod_ids: { value: [...BUILT_IN_IDS, imported.id] } },
    });
    const pitch = stage(page).getByRole("slider", { name: "Pitch" });
    await readoutReads(page, "pitchSemitones", "+12.0 st");
    await pitch.focus();
    await page.keyboard.press("ArrowLeft");
    await readoutReads(page, "pitchSemitones", "+11.5 st");
    const mika = (await stored(page, "velmorra.voiceMods")).find((v) => v.id === "mika");
    assert.equal(mika.pitchSemitones, 11.5);
    const tuningOf = async (id) => (await calls(page, "update_voice_mod_settings")).filter((c) => c.args.id === id);
    assert.equal((await tuningOf("mika")).length, 0);

    await tile(page, imported.id).locator(".qm-tile-main").click();
    await stage(page).getByRole("heading", { name: "My Voice" }).waitFor();
    // a stored record without a pitch reads as 12
    await readoutReads(page, "pitchSemitones", "+12.0 st");
    const volume = stage(page).getByRole("slider", { name: "Volume" });
    await volume.focus();
    await page.keyboard.press("ArrowRight");
    await readoutReads(page, "outputVolumeDb", "-0.5 dB");
    await page.waitForFunction(
      (id) => window.__fakeBridge.state.calls.some((c) => c.cmd === "update_voice_mod_settings" && c.args.id === id),
      imported.id,
    );
    assert.deepEqual(
      (await tuningOf(imported.id)).map((c) => c.args),
      [{ id: imported.id, pitchSemitones: null, indexRate: null, outputVolumeDb: -0.5 }],
    );
  });

  test("a built-in effect: Volume reaches the engine at once; Pitch, Index and the chunk size are off with the reason", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"vfx_robot"' } });
    await stage(page).getByRole("heading", { name: "Robot" }).waitFor();
    // the engine hears every effect's volume at start-up, before any start
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "update_voice_mod_settings").length === 9,
    );
    assert.deepEqual(
      (await calls(page, "update_voice_mod_settings")).map((c) => c.args).sort((a, b) => a.id.localeCompare(b.id)),
      BUILT_IN_IDS.slice(6)
        .sort()
        .map((id) => ({ id, pitchSemitones: null, indexRate: null, outputVolumeDb: 0 })),
    );
    const reason = "Pitch and Index shape AI voices only — Robot is a built-in effect.";
    await stage(page).getByText(reason).waitFor();
    for (const name of ["Pitch", "Index"]) {
      const slider = stage(page).getByRole("slider", { name });
      assert.equal(await slider.isDisabled(), true, name);
      assert.equal(await slider.getAttribute("title"), reason);
    }
    const chip = stage(page).locator(".qm-chunk-chip");
    await stage(page).getByText("Chunk size applies to AI voices only.").waitFor();
    assert.equal(await chip.isDisabled(), true);
    await screenshot(page, "console-built-in-effect-1280x800");

    const volume = stage(page).getByRole("slider", { name: "Volume" });
    assert.equal(await volume.isDisabled(), false);
    await volume.fill("-24");
    await readoutReads(page, "outputVolumeDb", "-24.0 dB");
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "update_voice_mod_settings").length === 10,
    );
    assert.deepEqual((await calls(page, "update_voice_mod_settings")).at(-1).args, {
      id: "vfx_robot",
      pitchSemitones: null,
      indexRate: null,
      outputVolumeDb: -24,
    });
    const robot = (await stored(page, "velmorra.voiceMods")).find((v) => v.id === "vfx_robot");
    assert.equal(robot.outputVolumeDb, -24);

    // an AI voice has all three and the chip
    await tile(page, "vex").locator(".qm-tile-main").click();
    await stage(page).getByRole("heading", { name: "Vex" }).waitFor();
    await stage(page).getByText(reason).waitFor({ state: "detached" });
    assert.equal(await stage(page).getByRole("slider", { name: "Pitch" }).isDisabled(), false);
    assert.equal(await stage(page).getByRole("slider", { name: "Index" }).isDisabled(), false);
    assert.equal(await stage(page).locator(".qm-chunk-chip").isDisabled(), false);
  });
});

describe("voice library inside the shell", () => {
  test("built-in records missing from storage are appended; counts, filters, sort and search", async () => {
    const vexWithoutPitch = {
      id: "vex",
      name: "Vex",
      description: "",
      category: "Character",
      enabled: true,
      favorite: true,
      modelType: "RVC",
      modelPath: "bundled://vex/net_g.onnx",
      indexPath: "",
      license: "built-in fictional preset",
      createdAt: 0,
      indexRate: 0.75,
      outputVolumeDb: 0,
      bundled: true,
    };
    const page = await inShell({ seed: { "velmorra.voiceMods": JSON.stringify([vexWithoutPitch]) } });
    const library = await stored(page, "velmorra.voiceMods");
    assert.deepEqual(
      library.map((v) => v.id),
      BUILT_IN_IDS,
    );
    assert.equal(library[0].pitchSemitones, 12);
    // the favourites set is seeded once from the records' flags
    assert.deepEqual(await stored(page, "velmorra.favoriteVoiceIds.v1"), ["vex"]);

    const grid = page.getByRole("region", { name: "Library" });
    assert.equal(await grid.locator(".qm-library-count").textContent(), "15 voices");
    const names = () => grid.locator(".qm-tile-name").allTextContents();
    assert.deepEqual(
      (await names()).slice(0, 3),
      ["Vex", "Autotune", "Clean Studio Mic"],
      "favourites first, then by name",
    );
    assert.deepEqual(
      await grid
        .locator(".qm-filter")
        .evaluateAll((els) => els.map((e) => [e.textContent, e.classList.contains("is-empty")])),
      [
        ["All15", false],
        ["Starter15", false],
        ["Favorites1", false],
      ],
    );
    await grid.locator('[data-filter="favorites"]').click();
    assert.deepEqual(await names(), ["Vex"]);
    await grid.locator('[data-filter="all"]').click();

    const sortButton = grid.locator(".qm-sort-btn");
    assert.equal(await sortButton.getAttribute("title"), "Sort: Recommended");
    await sortButton.click();
    await grid
      .getByRole("listbox", { name: "Sort voices" })
      .getByRole("option", { name: /Name \(Z → A\)/ })
      .click();
    assert.equal(await sortButton.getAttribute("title"), "Sort: Name (Z → A)");
    assert.equal((await names())[0], "Vex");
    assert.equal((await names()).at(-1), "Autotune");

    await page.keyboard.press("Control+f");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Search voices");
    await page.keyboard.type("  METALLIC ");
    assert.deepEqual(await names(), ["Robot"]);
    await grid.getByRole("button", { name: "Clear search" }).click();
    await grid.getByRole("searchbox", { name: "Search voices" }).fill("nothing like it");
    await grid.getByText("No voices match “nothing like it”.").waitFor();
    await grid.locator(".qm-library-empty").getByRole("button", { name: "Clear search" }).click();
    assert.equal((await names()).length, 15);
  });

  test("favourites persist across a reload and never select the voice", async () => {
    const page = await inShell({ seed: { "velmorra.favoriteVoiceIds.v1": "[]" } });
    await tile(page, "mika").getByRole("button", { name: "Favorite Mika" }).click();
    assert.deepEqual(await stored(page, "velmorra.favoriteVoiceIds.v1"), ["mika"]);
    assert.equal(await stored(page, "velmorra.selectedMod.v1"), null);
    assert.equal((await calls(page, "set_voice_mod")).length, 0);
    await page.reload();
    await page.locator("#qm-splash").waitFor({ state: "detached" });
    const unfavorite = tile(page, "mika").getByRole("button", { name: "Unfavorite Mika" });
    assert.equal(await unfavorite.getAttribute("title"), "Unfavorite");
    assert.equal(await page.locator('[data-filter="favorites"] .qm-filter-count').textContent(), "1");
    await unfavorite.click();
    assert.deepEqual(await stored(page, "velmorra.favoriteVoiceIds.v1"), []);
    assert.equal(
      await page.locator('[data-filter="favorites"]').evaluate((e) => e.classList.contains("is-empty")),
      true,
    );
  });

  test("starring under the pointer keeps the order until the pointer leaves the grid", async () => {
    const page = await inShell({ seed: { "velmorra.favoriteVoiceIds.v1": "[]" } });
    const grid = page.getByRole("region", { name: "Library" });
    const names = () => grid.locator(".qm-tile-name").allTextContents();
    await tile(page, "vfx_robot").waitFor();
    const before = await names();
    assert.deepEqual(before.slice(0, 2), ["Autotune", "Clean Studio Mic"]);
    await tile(page, "vfx_robot").hover();
    await tile(page, "vfx_robot").getByRole("button", { name: "Favorite Robot" }).click();
    await tile(page, "vfx_robot").getByRole("button", { name: "Unfavorite Robot" }).waitFor();
    assert.deepEqual(await names(), before, "nothing moved under the pointer");
    // the next click lands where the user aims: on Mika's star, not on another voice
    await tile(page, "mika").hover();
    await tile(page, "mika").getByRole("button", { name: "Favorite Mika" }).click();
    assert.deepEqual(await stored(page, "velmorra.favoriteVoiceIds.v1"), ["vfx_robot", "mika"]);
    assert.deepEqual(await names(), before);

    await page.mouse.move(5, 5);
    await page.waitForFunction(() => document.querySelector(".qm-tile-name")?.textContent === "Mika");
    assert.deepEqual((await names()).slice(0, 3), ["Mika", "Robot", "Autotune"], "favourites first once it left");
  });

  test("selection: recent voices keep five; the selected voice sends nothing; unsupported tiles", async () => {
    const page = await inShell({
      answers: { get_runnable_voice_mod_ids: { value: BUILT_IN_IDS.filter((id) => id !== "mic_podcast") } },
    });
    await tile(page, "mic_podcast").locator(".qm-tile-sub", { hasText: "unsupported" }).waitFor();
    assert.equal(
      await tile(page, "mic_podcast").locator(".qm-tile-main").getAttribute("title"),
      "Podcast Voice — engine support not installed yet",
    );
    assert.equal(
      await tile(page, "mic_podcast")
        .getByRole("button", { name: /Favorite/ })
        .count(),
      0,
    );
    assert.equal(
      await tile(page, "vfx_robot")
        .getByRole("button", { name: /Options/ })
        .count(),
      0,
      "effects have no options",
    );
    for (const id of ["vex", "mika", "galley", "reginald", "the-trailer", "vfx_robot"]) {
      await tile(page, id).locator(".qm-tile-main").click();
      await page.waitForFunction((v) => localStorage.getItem("velmorra.selectedMod.v1") === JSON.stringify(v), id);
    }
    assert.deepEqual(await stored(page, "velmorra.recentMods.v1"), [
      "vfx_robot",
      "the-trailer",
      "reginald",
      "galley",
      "mika",
    ]);
    assert.equal(await tile(page, "vfx_robot").evaluate((e) => e.classList.contains("is-selected")), true);
    const sent = (await calls(page, "set_voice_mod")).length;
    await tile(page, "vfx_robot").locator(".qm-tile-main").click();
    await page.waitForTimeout(150);
    assert.equal((await calls(page, "set_voice_mod")).length, sent);
  });

  test("removing the selected voice clears the selection first; the built-in tile then shows unsupported", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"mika"' } });
    await stage(page).getByRole("heading", { name: "Mika" }).waitFor();
    await tile(page, "mika").hover();
    await tile(page, "mika").getByRole("button", { name: "Options for Mika" }).click();
    await page.getByRole("menuitem", { name: "Remove from device" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Remove Mika?" });
    assert.equal(await dialog.locator("p").textContent(), "You can re-download it anytime.");
    await screenshot(page, "remove-voice-1280x800");
    await setAnswer(page, "get_runnable_voice_mod_ids", { value: BUILT_IN_IDS.filter((id) => id !== "mika") });
    await dialog.getByRole("button", { name: "Remove" }).click();
    await tile(page, "mika").locator(".qm-tile-sub", { hasText: "unsupported" }).waitFor();
    const state = await bridgeState(page);
    const clear = state.calls.filter((c) => c.cmd === "set_voice_mod").at(-1);
    const remove = state.calls.find((c) => c.cmd === "remove_voicemod_cmd");
    assert.deepEqual(clear.args, { voiceModId: null });
    assert.deepEqual(remove.args, { voiceModId: "mika" });
    assert.ok(clear.seq < remove.seq);
    assert.equal(await stored(page, "velmorra.selectedMod.v1"), null);
    assert.equal(
      (await stored(page, "velmorra.voiceMods")).some((v) => v.id === "mika"),
      true,
    );
    await page.getByRole("heading", { name: "Setting up your voices" }).waitFor();
  });

  test("an imported voice is deleted from the library; Escape closes the options menu", async () => {
    const imported = {
      id: "vm_zz",
      name: "Zed",
      description: "",
      category: "Custom",
      enabled: true,
      favorite: false,
      modelType: "RVC",
      modelPath: "C:/z.onnx",
      indexPath: "",
      license: "user-owned or permission confirmed",
      createdAt: 9,
      pitchSemitones: 0,
      indexRate: 0.5,
      outputVolumeDb: 0,
      bundled: false,
    };
    const page = await inShell({
      seed: { "velmorra.voiceMods": JSON.stringify([imported]) },
      answers: { get_runnable_voice_mod_ids: { value: [...BUILT_IN_IDS, "vm_zz"] } },
    });
    const options = tile(page, "vm_zz").getByRole("button", { name: "Options for Zed" });
    await tile(page, "vm_zz").hover();
    await options.click();
    await page.getByRole("menu").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    await options.click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Delete Zed?" });
    assert.equal(
      await dialog.locator("p").textContent(),
      "This removes the voice from your library. You'll need to re-import the model file to use it again.",
    );
    await dialog.getByRole("button", { name: "Delete" }).click();
    await tile(page, "vm_zz").waitFor({ state: "detached" });
    assert.equal(
      (await stored(page, "velmorra.voiceMods")).some((v) => v.id === "vm_zz"),
      false,
    );
    assert.deepEqual(
      (await calls(page, "remove_voicemod_cmd")).map((c) => c.args),
      [{ voiceModId: "vm_zz" }],
    );
  });

  test("a failed removal raises the error report and changes nothing in the library", async () => {
    const page = await inShell({ answers: { remove_voicemod_cmd: { error: "Voice folder is in use" } } });
    await tile(page, "galley").hover();
    await tile(page, "galley").getByRole("button", { name: "Options for Galley" }).click();
    await page.getByRole("menuitem", { name: "Remove from device" }).click();
    await page.getByRole("alertdialog", { name: "Remove Galley?" }).getByRole("button", { name: "Remove" }).click();
    const report = page.locator(".qm-report");
    await report.getByRole("button", { name: "Show technical details" }).click();
    const text = await report.locator(".qm-report-text").textContent();
    assert.match(text, /Source: +engine/);
    assert.match(text, /Voice folder is in use/);
    assert.deepEqual(
      (await stored(page, "velmorra.voiceMods")).map((v) => v.id),
      BUILT_IN_IDS,
    );
    assert.equal(await tile(page, "galley").locator(".qm-tile-sub").textContent(), "character");
  });

  test("an unsupported voice never replaces the running one; Stop stays available in the header and on the Console", async () => {
    const page = await inShell({
      seed: { "velmorra.selectedMod.v1": '"vfx_robot"' },
      answers: { get_runnable_voice_mod_ids: { value: BUILT_IN_IDS.filter((id) => id !== "vex") } },
    });
    await stage(page).getByRole("heading", { name: "Robot" }).waitFor();
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await page.locator(".qm-pill", { hasText: "Running" }).waitFor();
    await tile(page, "vex").locator(".qm-tile-sub", { hasText: "unsupported" }).waitFor();
    await tile(page, "vex").locator(".qm-tile-main").click();
    await page
      .getByRole("status")
      .filter({ hasText: "Vex can't be used yet: its voice files are not downloaded." })
      .waitFor();
    await screenshot(page, "unsupported-voice-while-running-1280x800");
    assert.deepEqual(
      (await calls(page, "set_voice_mod")).map((c) => c.args.voiceModId).filter((id) => id !== "vfx_robot"),
      [],
    );
    assert.equal(await stored(page, "velmorra.selectedMod.v1"), "vfx_robot");
    await stage(page).getByRole("heading", { name: "Robot" }).waitFor();
    assert.equal(await page.locator("header").getByRole("button", { name: "Stop", exact: true }).isEnabled(), true);
    assert.equal(await stage(page).getByRole("button", { name: "Stop engine" }).isEnabled(), true);
    // the same in the picker: the row is unavailable and picking it does nothing
    await page.locator(".qm-voice-chip").click();
    const picker = page.getByRole("dialog", { name: "Switch voice mod" });
    await picker.getByRole("searchbox").fill("vex");
    assert.equal(await picker.getByRole("button", { name: /Vex/ }).isDisabled(), true);
  });

  test("an engine that runs without a voice can be stopped from the header and the Console", async () => {
    const page = await inShell({ engineRunning: true, answers: { get_runtime_state: { value: { kind: "running" } } } });
    await page.getByRole("heading", { name: "Setting up your voices" }).waitFor();
    await page.waitForFunction(() => window.__fakeBridge.state.listeners["qm-engine-swap-complete"]?.length === 1);
    await page.evaluate(() => window.__fakeBridge.fire("qm-engine-swap-complete", { success: true, message: null }));
    await page.locator(".qm-pill", { hasText: "Running" }).waitFor();
    assert.equal(await page.locator("header").getByRole("button", { name: "Stop", exact: true }).isEnabled(), true);
    const consoleStop = page.locator(".qm-stage-empty").getByRole("button", { name: "Stop engine" });
    await consoleStop.click();
    await page.locator(".qm-pill", { hasText: "Idle" }).waitFor();
    assert.equal((await calls(page, "stop_engine")).length, 1);
    assert.equal(await page.locator(".qm-stage-empty").getByRole("button", { name: "Stop engine" }).count(), 0);
  });

  test("removing the running voice stops the engine before the voice is cleared", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"mika"' } });
    await stage(page).getByRole("heading", { name: "Mika" }).waitFor();
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await page.locator(".qm-pill", { hasText: "Running" }).waitFor();
    await tile(page, "mika").hover();
    await tile(page, "mika").getByRole("button", { name: "Options for Mika" }).click();
    await page.getByRole("menuitem", { name: "Remove from device" }).click();
    await page.getByRole("alertdialog", { name: "Remove Mika?" }).getByRole("button", { name: "Remove" }).click();
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "remove_voicemod_cmd"));
    const order = (await bridgeState(page)).calls
      .filter((c) => ["stop_engine", "set_voice_mod", "remove_voicemod_cmd"].includes(c.cmd))
      .filter((c) => !(c.cmd === "set_voice_mod" && c.args.voiceModId === "mika")) // the start-up re-selection
      .map((c) => c.cmd);
    assert.deepEqual(order, ["stop_engine", "set_voice_mod", "remove_voicemod_cmd"]);
    await page.locator(".qm-pill", { hasText: "Idle" }).waitFor();
  });

  test("without the voice-conversion program: AI voices are marked, and Start on one says so plainly", async () => {
    const page = await inShell({
      seed: { "velmorra.selectedMod.v1": '"vex"' },
      answers: {
        get_engine_info: { value: { backend: "memory", audioServer: "PipeWire", voiceConversion: false } },
        start_engine: {
          error:
            "engine backend failure: audio sidecar program not found: /opt/velmorra/velmorra_rvc_sidecar is not part of this build",
        },
      },
    });
    await tile(page, "mika").locator(".qm-tile-sub", { hasText: "not available in this build" }).waitFor();
    assert.equal(
      await tile(page, "mika").locator(".qm-tile-main").getAttribute("title"),
      "Mika is not available in this build: it needs the voice-conversion program, which this build does not include.",
    );
    assert.equal(await tile(page, "vfx_robot").locator(".qm-tile-sub").textContent(), "effect");
    assert.equal(await page.locator(".qm-footer span").first().textContent(), "48 kHz · PipeWire");
    await page.getByRole("button", { name: "Start", exact: true }).click();
    const report = page.locator(".qm-report");
    await report
      .getByText(
        "Vex is not available in this build: it needs the voice-conversion program, which this build does not include.",
      )
      .waitFor();
    assert.equal(await report.getByRole("button", { name: "Try again" }).count(), 0, "retrying cannot help");
    await report.getByRole("button", { name: "Show technical details" }).click();
    assert.match(
      await report.locator(".qm-report-text").textContent(),
      /Message:\nengine backend failure: audio sidecar program not found: /,
    );
    await screenshot(page, "voice-not-in-build-report-1280x800");
    await report.getByRole("button", { name: "Dismiss" }).last().click();
    // picking another such voice is refused with the same reason
    await tile(page, "mika").locator(".qm-tile-main").click();
    await page
      .getByRole("status")
      .filter({ hasText: /^Mika is not available in this build/ })
      .waitFor();
    assert.equal(await stored(page, "velmorra.selectedMod.v1"), "vex");
  });

  test("push-to-talk shows on the stage: no key bound, key up, key held", async () => {
    const page = await inShell({
      seed: {
        "velmorra.selectedMod.v1": '"vfx_robot"',
        "velmorra.engineTuning.v1": JSON.stringify({ pttEnabled: true }),
      },
    });
    const ptt = stage(page).getByRole("status", { name: "Push-to-talk" });
    await ptt
      .getByText(
        "Push-to-talk is on, but no key is bound: the output stays silent until you bind one in Settings → Hotkeys.",
      )
      .waitFor();
    await page.evaluate(() => {
      localStorage.setItem("velmorra.hotkeys.v1", JSON.stringify({ bindings: { "ptt.hold": "F8" } }));
      window.dispatchEvent(new CustomEvent("Velmorra:hotkeys-changed"));
    });
    await ptt.getByText("Push-to-talk: hold F8 to talk — the output is silent").waitFor();
    await page.waitForFunction(() => window.__fakeBridge.registeredShortcuts().includes("F8"));
    await page.evaluate(() => window.__fakeBridge.pressShortcut("F8", "Pressed"));
    await ptt.getByText("Push-to-talk: F8 held — you are on the air").waitFor();
    await screenshot(page, "push-to-talk-held-1280x800");
    await page.evaluate(() => window.__fakeBridge.pressShortcut("F8", "Released"));
    await ptt.getByText("Push-to-talk: hold F8 to talk — the output is silent").waitFor();
  });

  test("the heal check drops a stored selection the engine cannot run", async () => {
    const page = await inShell({
      seed: { "velmorra.selectedMod.v1": '"goth-mommy"' },
      answers: { get_runnable_voice_mod_ids: { value: ["vex"] } },
    });
    await page.waitForFunction(() => localStorage.getItem("velmorra.selectedMod.v1") === "null");
    assert.deepEqual(
      (await calls(page, "set_voice_mod")).map((c) => c.args),
      [{ voiceModId: null }],
    );
  });

  test("voice picker: recent and favourite groups, search, keyboard marks, Enter", async () => {
    const page = await inShell({
      seed: {
        "velmorra.selectedMod.v1": '"vex"',
        "velmorra.recentMods.v1": '["vex","mika","galley"]',
        "velmorra.favoriteVoiceIds.v1": '["galley","reginald"]',
      },
    });
    await page.locator(".qm-voice-chip").click();
    const picker = page.getByRole("dialog", { name: "Switch voice mod" });
    const search = picker.getByRole("searchbox", { name: "Search voices" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Search voices");
    assert.deepEqual(await picker.locator(".qm-picker-row-name").allTextContents(), [
      "Mika",
      "Galley",
      "Reginald",
      "Galley",
    ]);
    const marked = () => picker.locator(".qm-picker-row.is-marked .qm-picker-row-name").textContent();
    assert.equal(await marked(), "Mika");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await marked(), "Reginald", "each voice once");
    await page.keyboard.press("ArrowDown");
    assert.equal(await marked(), "Mika", "wraps at the end");
    await page.keyboard.press("ArrowUp");
    assert.equal(await marked(), "Reginald", "wraps at the start");

    await search.fill("ve");
    assert.deepEqual(await picker.locator(".qm-picker-group-title").allTextContents(), ["Results"]);
    const vexRow = picker.locator(".qm-picker-row", { hasText: "Vex" });
    assert.equal(await vexRow.locator(".qm-badge").textContent(), "Current");
    assert.equal(await vexRow.getAttribute("title"), "Currently active");
    await search.fill("zzz");
    await picker.getByText("No voices match “zzz”.").waitFor();
    await search.fill("reg");
    await page.keyboard.press("Enter");
    await picker.waitFor({ state: "detached" });
    assert.equal(await page.locator(".qm-voice-chip-name").textContent(), "Reginald");

    await page.locator(".qm-voice-chip").click();
    await picker.waitFor();
    assert.equal(await search.inputValue(), "", "cleared on every opening");
    await picker.getByRole("button", { name: "Browse all in Library" }).click();
    await picker.waitFor({ state: "detached" });
  });

  test("menus, panels and dialogs close on an Escape pressed in the very task that drew them", async () => {
    const page = await inShell({ seed: { "velmorra.selectedMod.v1": '"vex"' } });
    await page.waitForFunction(() => document.querySelector(".qm-chunk-chip")?.disabled === false);
    const cases = [
      ["chunk-size panel", ".qm-chunk-chip", ".qm-chunk-panel"],
      ["voice picker", ".qm-voice-chip", ".qm-voice-picker"],
      ["sort menu", ".qm-sort-btn", ".qm-sort-menu"],
      ["tile options", '.qm-tile[data-voice-id="galley"] .qm-tile-more', '.qm-tile[data-voice-id="galley"] .qm-menu'],
    ];
    for (const [what, opener, shown] of cases) {
      assert.equal(await escapeOnFirstDraw(page, opener, shown), 1, `${what} opens`);
      await page.locator(shown).waitFor({ state: "detached" });
    }

    await tile(page, "galley").getByRole("button", { name: "Options for Galley" }).click();
    assert.equal(await escapeOnFirstDraw(page, '.qm-tile[data-voice-id="galley"] .qm-menu-item', ".qm-confirm"), 1);
    await page.locator(".qm-confirm").waitFor({ state: "detached" });
    assert.equal(await tile(page, "galley").count(), 1);
    assert.deepEqual(await calls(page, "remove_voicemod_cmd"), []);
  });
});
