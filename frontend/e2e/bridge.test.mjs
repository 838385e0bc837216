// The page inside a stand-in for the desktop shell: every command it sends is
// recorded and checked against the router's command list.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, screenshot } from "./support/browser.mjs";
import { browserSuite } from "./support/suite.mjs";
import { COMMANDS } from "./support/commands.mjs";
import { bridgeState, fakeBridgeScript } from "./support/fake-bridge.mjs";
import { TWO_MIC_DEVICES, readyRouting } from "./support/devices.mjs";

const suite = browserSuite();

const DEVICES = TWO_MIC_DEVICES;
const READY = readyRouting("wasapi:mic-b");

function baseAnswers() {
  return {
    list_audio_devices: { value: DEVICES },
    get_routing_status: { value: READY },
    apply_routing_plan: { value: READY },
    get_runnable_voice_mod_ids: { value: ["vex", "mika", "galley"] },
    get_runtime_state: { value: { kind: "running" } },
  };
}

async function open({ answers = {}, seed = {}, size, engineRunning = false } = {}) {
  const page = await openPage(suite.browser, suite.server.url, {
    ...size,
    initScripts: [
      fakeBridgeScript({ commands: COMMANDS, answers: { ...baseAnswers(), ...answers }, seed, engineRunning }),
    ],
  });
  suite.pages.push(page);
  await page.goto(suite.server.url);
  await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
  return page;
}

const calls = async (page, cmd) => (await bridgeState(page)).calls.filter((c) => c.cmd === cmd);
const pill = (page) => page.locator(".qm-pill");
const release = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeBridge.release(c, a), [cmd, answer]);
const heldCount = (page, cmd) => page.evaluate((c) => window.__fakeBridge.heldCount(c), cmd);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.fire(e, p), [event, payload]);
const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => (window.__fakeBridge.state.answers[c] = a), [cmd, answer]);

const SETTERS = [
  "set_chunk_size_override_ms_cmd",
  "set_vad_output_gate_cmd",
  "set_noise_suppression_level_cmd",
  "set_input_gate_threshold_db_cmd",
  "set_output_gate_threshold_db_cmd",
  "set_ptt_mode_enabled_cmd",
  "set_auto_adjust_enabled_cmd",
  "set_acceleration_mode_cmd",
];

describe("page inside the shell", () => {
  test("qm-ready is emitted once, right after the first render and before any command", async () => {
    const page = await open();
    await page.waitForTimeout(500);
    const state = await bridgeState(page);
    const ready = state.emits.filter((e) => e.event === "qm-ready");
    assert.equal(ready.length, 1);
    assert.ok(ready[0].rootChildren > 0, "the application was rendered when qm-ready was sent");
    assert.ok(ready[0].seq < Math.min(...state.calls.map((c) => c.seq)), "qm-ready precedes the start-up commands");
    assert.equal(state.emits.length, 1);
  });

  test("a stored tuning record with out-of-range values pushes the corrected values in order", async () => {
    const tuning = {
      chunkSizeMs: 480,
      vad: { enabled: "yes", threshold: 0.3 },
      noiseSuppressionLevel: 3,
      inputGateDb: -130,
      outputGateDb: -42.5,
      pttEnabled: 1,
      autoAdjustEnabled: false,
      accelerationMode: 7,
    };
    const page = await open({ seed: { "velmorra.engineTuning.v1": JSON.stringify(tuning) } });
    await page.waitForFunction(
      (names) => window.__fakeBridge.state.calls.filter((c) => names.includes(c.cmd)).length >= 8,
      SETTERS,
    );
    const pushed = (await bridgeState(page)).calls.filter((c) => SETTERS.includes(c.cmd)).map((c) => [c.cmd, c.args]);
    assert.deepEqual(pushed, [
      ["set_chunk_size_override_ms_cmd", { ms: 480 }],
      ["set_vad_output_gate_cmd", { enabled: true, threshold: 0.3 }],
      ["set_noise_suppression_level_cmd", { level: 1 }],
      ["set_input_gate_threshold_db_cmd", { db: null }],
      ["set_output_gate_threshold_db_cmd", { db: -42.5 }],
      ["set_ptt_mode_enabled_cmd", { enabled: false }],
      ["set_auto_adjust_enabled_cmd", { enabled: false }],
      ["set_acceleration_mode_cmd", { mode: 0 }],
    ]);
    // reading the record does not rewrite what the user stored
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.engineTuning.v1")), JSON.stringify(tuning));
  });

  test("a page loaded while the engine runs shows it running with Stop and its voice, and restarts nothing", async () => {
    // As after "Reset all settings": no voice stored, the engine runs Vex.
    const page = await open({
      engineRunning: true,
      answers: { get_runtime_state: { value: { kind: "running", voiceModId: "vex" } } },
    });
    await pill(page).filter({ hasText: "Running" }).waitFor();
    await page.locator(".qm-voice-chip-name", { hasText: "Vex" }).waitFor();
    const stop = page.locator("header").getByRole("button", { name: "Stop", exact: true });
    assert.equal(await stop.isEnabled(), true);
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.selectedMod.v1")), '"vex"');
    await page.waitForTimeout(500);
    assert.deepEqual(await calls(page, "set_voice_mod"), [], "the running voice is not selected again");
    assert.deepEqual(await calls(page, "start_engine"), []);
    await screenshot(page, "reload-while-running");

    await stop.click();
    await pill(page).filter({ hasText: "Idle" }).waitFor();
    assert.equal((await calls(page, "stop_engine")).length, 1);
  });

  test("setter failures at start-up are ignored and the page keeps working", async () => {
    const failing = Object.fromEntries(SETTERS.map((s) => [s, { error: "engine says no" }]));
    const page = await open({ answers: failing });
    await pill(page).filter({ hasText: "Idle" }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.locator(".qm-pill-error").count(), 0);
  });

  test("the chosen devices are sent once, the input corrected, and not re-sent on re-render", async () => {
    const page = await open({
      seed: { "velmorra.input.v1": '"wasapi:gone"', "velmorra.output.v1": '"wasapi:cable"' },
    });
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "set_output_device"));
    for (const view of ["Clips", "Settings", "Console", "Settings", "Console"])
      await page.getByRole("button", { name: view, exact: true }).click();
    await page.locator(".qm-voice-chip").click();
    await page.locator(".qm-voice-chip").click();
    await page.waitForTimeout(400);

    // each alone, so the engine keeps its other choices (Listen In's too)
    const sent = (await bridgeState(page)).calls
      .filter((c) => c.cmd === "set_input_device" || c.cmd === "set_output_device")
      .map((c) => [c.cmd, c.args]);
    assert.deepEqual(sent, [
      ["set_input_device", { deviceId: "wasapi:mic-a" }],
      ["set_output_device", { deviceId: "wasapi:cable" }],
    ]);
    assert.equal((await calls(page, "apply_routing_plan")).length, 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.input.v1")), '"wasapi:mic-a"');
    assert.equal((await calls(page, "list_audio_devices")).length, 1);
    // at mount, after the listing and after the plan
    assert.ok((await calls(page, "get_routing_status")).length >= 3);
  });

  test("a device the engine refuses at start-up is not sent again and the status is read afterwards", async () => {
    const page = await open({
      answers: { set_input_device: { error: "Selected input device is an output endpoint." } },
    });
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "set_output_device"));
    await page.waitForTimeout(300);
    const state = await bridgeState(page);
    const refused = state.calls.find((c) => c.cmd === "set_input_device");
    assert.ok(state.calls.some((c) => c.cmd === "get_routing_status" && c.seq > refused.seq));
    assert.equal(state.calls.filter((c) => c.cmd === "set_input_device").length, 1);
    assert.equal(await page.locator(".qm-pill-error").count(), 0, "start-up failures do not reach the header");
  });

  test("two engine operations in flight keep the page busy until both have answered", async () => {
    const page = await open({
      seed: { "velmorra.selectedMod.v1": '"mika"', "velmorra.recentMods.v1": '["mika","vex"]' },
      // the first set_voice_mod is the start-up re-selection of the stored voice
      answers: { start_engine: { hold: true }, set_voice_mod: [{ value: null }, { hold: true }] },
    });
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "set_voice_mod"));
    assert.equal(await pill(page).textContent(), "Idle", "start-up re-selection does not make the page busy");
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await pill(page).filter({ hasText: "Starting" }).waitFor();
    await page.locator(".qm-voice-chip").click();
    await page.getByRole("dialog", { name: "Switch voice mod" }).getByRole("button", { name: /Vex/ }).click();
    await page.waitForFunction(() => window.__fakeBridge.heldCount("set_voice_mod") === 1);
    assert.equal(await heldCount(page, "start_engine"), 1);

    await release(page, "set_voice_mod", { value: null });
    await page.locator(".qm-voice-chip-name", { hasText: "Vex" }).waitFor();
    assert.equal(await pill(page).textContent(), "Starting", "still busy with the start");
    assert.equal(await page.getByRole("button", { name: "Starting" }).isDisabled(), true);

    await release(page, "start_engine", { value: null });
    await pill(page).filter({ hasText: "Running" }).waitFor();
    assert.deepEqual(
      (await calls(page, "set_voice_mod")).map((c) => c.args),
      [{ voiceModId: "mika" }, { voiceModId: "vex" }],
    );
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.selectedMod.v1")), '"vex"');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("velmorra.recentMods.v1"))), [
      "vex",
      "mika",
    ]);
  });

  test("the first failure sets the error pill and a later operation clears it when it starts", async () => {
    const page = await open({
      seed: { "velmorra.selectedMod.v1": '"vex"' },
      answers: { start_engine: [{ error: "No output device" }, { hold: true }] },
    });
    await page.getByRole("button", { name: "Start", exact: true }).click();
    const error = page.locator(".qm-pill-error");
    await error.filter({ hasText: "No output device" }).waitFor();
    assert.equal(await error.getAttribute("title"), "Click to dismiss");
    await screenshot(page, "error-pill-1280x800");

    // the failure also opens the engine report, whose "Try again" is the later operation
    const report = page.getByRole("alertdialog", { name: "The voice engine ran into a problem" });
    await report.getByRole("button", { name: "Try again" }).click();
    await pill(page).filter({ hasText: "Starting" }).waitFor();
    assert.equal(await error.count(), 0);
    await release(page, "start_engine", { value: null });
    await pill(page).filter({ hasText: "Running" }).waitFor();
  });

  test("a failed runtime state stops the polling and shows its message", async () => {
    const page = await open({ seed: { "velmorra.selectedMod.v1": '"vex"' } });
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await pill(page).filter({ hasText: "Running" }).waitFor();
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "get_runtime_state").length >= 2,
      null,
      {
        timeout: 5_000,
      },
    );
    await setAnswer(page, "get_runtime_state", { value: { kind: "failed", message: "Output device vanished" } });
    await page.locator(".qm-pill-error", { hasText: "Output device vanished" }).waitFor({ timeout: 5_000 });
    const polled = (await calls(page, "get_runtime_state")).length;
    await page.waitForTimeout(2_000);
    assert.equal((await calls(page, "get_runtime_state")).length, polled, "no poll after the failed state");
    // a failed engine is started again by the toggle
    assert.equal(await page.getByRole("button", { name: "Start", exact: true }).isEnabled(), true);
  });

  test("qm-engine-swap-complete: success reads the runtime state once, failure shows its message", async () => {
    const page = await open({ answers: { get_runtime_state: { value: { kind: "stopped" } } } });
    await page.waitForFunction(() => window.__fakeBridge.state.listeners["qm-engine-swap-complete"]?.length === 1);
    // read once as the page starts
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "get_runtime_state"));

    await fire(page, "qm-engine-swap-complete", { success: true, message: null });
    await page.waitForTimeout(1_200);
    assert.equal((await calls(page, "get_runtime_state")).length, 2);
    assert.equal(await pill(page).textContent(), "Idle");

    await fire(page, "qm-engine-swap-complete", { success: false, message: "Voice swap failed: model missing" });
    await page.locator(".qm-pill-error", { hasText: "Voice swap failed: model missing" }).waitFor();
    assert.equal((await calls(page, "get_runtime_state")).length, 2);
  });

  test("a swap that succeeds while the read fails counts the engine as running", async () => {
    const page = await open({ engineRunning: true, answers: { get_runtime_state: { error: "state poisoned" } } });
    await page.waitForFunction(() => window.__fakeBridge.state.listeners["qm-engine-swap-complete"]?.length === 1);
    await fire(page, "qm-engine-swap-complete", { success: true });
    await pill(page).filter({ hasText: "Running" }).waitFor();
  });

  test("mute sends the new flag; the community button opens the invite through the shell", async () => {
    const page = await open({ seed: { "velmorra.selectedMod.v1": '"vex"' } });
    await page.getByRole("button", { name: "Start", exact: true }).click();
    const header = page.locator(".qm-header");
    await header.getByRole("button", { name: "Mute output" }).click();
    await header.getByRole("button", { name: "Unmute output" }).click();
    await header.getByRole("button", { name: "Mute output" }).waitFor();
    assert.deepEqual(
      (await calls(page, "set_muted_cmd")).map((c) => c.args),
      [{ muted: true }, { muted: false }],
    );

    await page.getByRole("button", { name: "Join our Discord community" }).click();
    await page.waitForFunction(() => window.__fakeBridge.state.facilityCalls.some((c) => c.name === "opener.openUrl"));
    const opened = (await bridgeState(page)).facilityCalls.filter((c) => c.name === "opener.openUrl");
    assert.match(opened[0].args[0], /^https:\/\//);
  });

  test("outside text is shown as text, never as markup", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    const page = await open({
      answers: { start_engine: { error: hostile } },
      seed: { "velmorra.selectedMod.v1": '"vex"' },
    });
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await page.locator(".qm-pill-error").waitFor();
    assert.equal(await page.locator(".qm-pill-text").textContent(), hostile);
    assert.equal(await page.locator("header b, header img[src='x']").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test("start-up registration: imported voices re-imported, built-in voices registered, stored voice re-selected", async () => {
    const imported = {
      id: "vm_abc12345_lx0",
      name: "My Voice",
      description: "",
      category: "Custom",
      enabled: true,
      favorite: false,
      modelType: "RVC",
      modelPath: "C:/models/net_g.onnx",
      indexPath: "",
      license: "user-owned or permission confirmed",
      createdAt: 1,
      pitchSemitones: 3,
      indexRate: 0.5,
      outputVolumeDb: -1,
      bundled: false,
    };
    const page = await open({
      seed: { "velmorra.voiceMods.v3": JSON.stringify([imported]), "velmorra.selectedMod.v1": '"vm_abc12345_lx0"' },
      answers: {
        get_runnable_voice_mod_ids: { value: ["vm_abc12345_lx0"] },
        import_voice_model: { error: "Model file is missing" },
      },
    });
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "set_voice_mod"));
    const state = await bridgeState(page);
    const seqOf = (cmd) => state.calls.filter((c) => c.cmd === cmd).map((c) => c.seq);
    assert.deepEqual(
      state.calls.filter((c) => c.cmd === "import_voice_model").map((c) => c.args.input),
      [
        {
          voiceModId: "vm_abc12345_lx0",
          name: "My Voice",
          modelType: "RVC",
          modelPath: "C:/models/net_g.onnx",
          indexPath: "",
          pitchSemitones: 3,
          indexRate: 0.5,
          outputVolumeDb: -1,
        },
      ],
    );
    assert.deepEqual(state.calls.find((c) => c.cmd === "set_voice_mod").args, { voiceModId: "vm_abc12345_lx0" });
    assert.ok(Math.max(...seqOf("get_runnable_voice_mod_ids")) < seqOf("set_voice_mod")[0]);
    // the old library key moved into place; a failed re-import stays out of the header
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.voiceMods.v3")), null);
    assert.equal(await page.locator(".qm-voice-chip-name").textContent(), "My Voice");
    assert.equal(await page.locator(".qm-pill-error").count(), 0);
  });

  test("a changed acceleration mode restarts a running engine: stop, then start", async () => {
    const page = await open({ seed: { "velmorra.selectedMod.v1": '"vex"' } });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("velmorra:acceleration-mode-changed")));
    await page.waitForTimeout(200);
    assert.equal((await calls(page, "stop_engine")).length, 0, "a stopped engine is left alone");
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await pill(page).filter({ hasText: "Running" }).waitFor();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("velmorra:acceleration-mode-changed")));
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "start_engine").length === 2,
    );
    const order = (await bridgeState(page)).calls
      .filter((c) => c.cmd === "start_engine" || c.cmd === "stop_engine")
      .map((c) => c.cmd);
    assert.deepEqual(order, ["start_engine", "stop_engine", "start_engine"]);
    await pill(page).filter({ hasText: "Running" }).waitFor();
  });
});
