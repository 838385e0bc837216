// The Settings view and the global hotkeys inside a stand-in for the desktop
// shell: every section's commands, refusals, reset, diagnostics, the account
// states, and capturing and firing hotkeys.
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
    get_chunk_size_override_ms: { value: 0 },
    get_ptt_mode_enabled: { value: false },
    get_vad_output_gate_settings: { value: { enabled: true, threshold: 0.5 } },
    get_noise_suppression_level: { value: 1 },
    get_audio_gate_thresholds: { value: [-40, null] },
    get_acceleration_info: { value: "CPUExecutionProvider,DmlExecutionProvider" },
    detect_vbcable: { value: { status: "ready", endpoint_visible: true, registry_present: true } },
  };
}

const SETTINGS_SEED = {
  "Velmorra.view.v1": '"settings"',
  "velmorra.input.v1": '"wasapi:mic-b"',
  "velmorra.output.v1": '"wasapi:cable"',
};

const apiScript = () => ({ fn: (url) => (window.VELMORRA_API_URL = url), arg: `${suite.server.url}api/` });

/** The webview's platform as a Windows machine reports it. */
const onWindows = () => ({
  fn: () => {
    Object.defineProperty(Navigator.prototype, "platform", { get: () => "Win32" });
    Object.defineProperty(Navigator.prototype, "userAgentData", { get: () => ({ platform: "Windows" }) });
  },
  arg: null,
});

/**
 * The page in the fake shell; `api` answers the account service's requests (a
 * route handler). `windows`: the webview reports a Windows machine (the test
 * browser itself runs on Linux).
 */
async function open({ answers = {}, seed = {}, facilities = {}, size, api = null, windows = false } = {}) {
  const page = await openPage(suite.browser, suite.server.url, {
    ...size,
    initScripts: [
      fakeBridgeScript({
        commands: COMMANDS,
        answers: { ...baseAnswers(), ...answers },
        seed: { ...SETTINGS_SEED, ...seed },
        facilities,
      }),
      apiScript(),
      ...(windows ? [onWindows()] : []),
    ],
  });
  suite.pages.push(page);
  await page.route("**/api/**", api ?? ((route) => route.fulfill({ status: 503, json: { error: "unavailable" } })));
  await page.goto(suite.server.url);
  await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
  return page;
}

const calls = async (page, cmd) => (await bridgeState(page)).calls.filter((c) => c.cmd === cmd);
const waitCalls = (page, cmd, n = 1) =>
  page.waitForFunction(([c, k]) => window.__fakeBridge.state.calls.filter((x) => x.cmd === c).length >= k, [cmd, n], {
    timeout: 5_000,
  });
const section = (page, label) => page.getByRole("region", { name: label, exact: true });
const tuning = async (page) => JSON.parse(await page.evaluate(() => localStorage.getItem("velmorra.engineTuning.v1")));
const sidebar = (page) => page.getByRole("navigation", { name: "Settings sections" });

describe("Settings view", () => {
  test("search narrows sidebar and sections; every section as a user sees it", async () => {
    const page = await open({
      seed: {
        "velmorra.hotkeys.v1": JSON.stringify({
          bindings: { "mute.toggle": "CmdOrCtrl+Shift+M", "voice.select.vex": "F6" },
        }),
      },
    });
    await page.getByRole("heading", { name: "Audio Configuration" }).waitFor();
    assert.equal(await sidebar(page).getByRole("button").count(), 9);
    assert.equal(await sidebar(page).locator(".is-current").textContent(), "Account");

    for (const s of [
      "Account",
      "General",
      "Audio Devices",
      "Performance",
      "Output Gate",
      "Noise Suppression",
      "Audio Gates",
      "Hotkeys",
      "Diagnostics",
    ]) {
      const id = await section(page, s).getAttribute("data-section");
      await section(page, s).evaluate((el) => el.scrollIntoView({ block: "start" }));
      await page.waitForTimeout(250);
      await screenshot(page, `settings-${id}-1280x800`);
    }
    // scrolled to the end: the sidebar follows
    await page.waitForFunction(() => document.querySelector(".qm-settings-link.is-current")?.textContent !== "Account");

    const search = page.getByRole("searchbox", { name: "Search settings" });
    await search.fill("ptt");
    assert.deepEqual(await sidebar(page).getByRole("button").allTextContents(), ["Performance"]);
    assert.deepEqual(
      await page.locator("section[data-section]").evaluateAll((els) => els.map((e) => e.dataset.section)),
      ["performance"],
    );
    await search.fill("zzz");
    await sidebar(page).getByText("No settings match “zzz”.").waitFor();
    assert.equal(await page.locator("section[data-section]").count(), 0);
    await screenshot(page, "settings-search-none-1280x800");
    await search.fill("");
    await sidebar(page).getByRole("button", { name: "Hotkeys" }).click();
    await page.waitForFunction(
      () => document.querySelector(".qm-settings-link.is-current")?.textContent === "Hotkeys",
      null,
      { timeout: 5_000 },
    );
  });

  test("the smallest window keeps sidebar and rows readable", async () => {
    const page = await open({ size: { width: 960, height: 640 } });
    await page.getByRole("heading", { name: "Audio Configuration" }).waitFor();
    await screenshot(page, "settings-top-960x640");
    for (const s of ["General", "Audio Devices", "Hotkeys"]) {
      const id = await section(page, s).getAttribute("data-section");
      await section(page, s).evaluate((el) => el.scrollIntoView({ block: "start" }));
      await page.waitForTimeout(200);
      await screenshot(page, `settings-${id}-960x640`);
    }
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false, "nothing spills sideways");
  });

  test("performance controls send their commands and revert on refusal", async () => {
    const page = await open({
      answers: {
        get_chunk_size_override_ms: [{ value: 0 }, { value: 800 }],
        // the start-up tuning push, the pick of 800, the pick of 1500
        set_chunk_size_override_ms_cmd: [
          { value: null },
          { value: null },
          { error: "chunk_size_ms must be 0 (default) or in [240, 2000]; got 1500" },
        ],
        // the start-up tuning push, the send at mount, the change
        set_auto_adjust_enabled_cmd: [{ value: null }, { value: null }, { error: "engine busy" }],
        get_ptt_mode_enabled: { value: true },
      },
    });
    const perf = section(page, "Performance");
    const chunk = perf.getByRole("combobox", { name: "Processing chunk size" });
    await page.waitForFunction(() => !document.querySelector('select[aria-label="Processing chunk size"]').disabled);
    await chunk.selectOption("800");
    await perf.getByText(/^Gaming mode: tighter latency recovery/).waitFor();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("velmorra.engineTuning.v1")).chunkSizeMs === 800);
    await chunk.selectOption("1500");
    await perf.getByText("chunk_size_ms must be 0 (default) or in [240, 2000]; got 1500").waitFor();
    assert.equal(await chunk.inputValue(), "800");
    assert.deepEqual(
      (await calls(page, "set_chunk_size_override_ms_cmd")).slice(-2).map((c) => c.args),
      [{ ms: 800 }, { ms: 1500 }],
    );

    // auto-adjust: the stored value is sent at mount, a refused change reverts the switch
    const auto = perf.getByRole("switch", { name: "Auto-adjust latency under load" });
    await page.waitForFunction(() => !document.querySelector('[aria-label="Auto-adjust latency under load"]').disabled);
    assert.deepEqual((await calls(page, "set_auto_adjust_enabled_cmd")).at(-1).args, { enabled: true });
    await auto.click();
    await perf.getByText("engine busy").waitFor();
    assert.equal(await auto.getAttribute("aria-checked"), "true");
    assert.equal((await tuning(page)).autoAdjustEnabled, true);

    const ptt = perf.getByRole("switch", { name: "Push to talk (hold-to-talk)" });
    await page.waitForFunction(
      () =>
        document.querySelector('[aria-label="Push to talk (hold-to-talk)"]').getAttribute("aria-checked") === "true",
    );
    // on, with no key bound: the row says the output stays silent
    const noKey = perf.getByText(
      "No push-to-talk key is bound: the output stays silent until you bind one to “Push-to-talk (hold)” under Hotkeys.",
    );
    await noKey.waitFor();
    await ptt.click();
    await noKey.waitFor({ state: "detached" });
    await waitCalls(page, "set_ptt_mode_enabled_cmd");
    assert.deepEqual((await calls(page, "set_ptt_mode_enabled_cmd"))[0].args, { enabled: false });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("velmorra.engineTuning.v1")).pttEnabled === false);
  });

  test("output gate, noise suppression and audio gates", async () => {
    const page = await open({ answers: { set_noise_suppression_level_cmd: { error: "suppressor unavailable" } } });
    const gate = section(page, "Output Gate");
    const slider = gate.getByRole("slider", { name: "Threshold" });
    await slider.waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="Threshold"]').disabled);
    await waitCalls(page, "set_vad_output_gate_cmd"); // the start-up tuning push
    const pushed = (await calls(page, "set_vad_output_gate_cmd")).length;
    await slider.focus();
    await page.keyboard.press("ArrowRight");
    await waitCalls(page, "set_vad_output_gate_cmd", pushed + 1);
    assert.deepEqual((await calls(page, "set_vad_output_gate_cmd"))[pushed].args, { enabled: true, threshold: 0.55 });
    await gate.getByText("0.55").waitFor();
    await gate.getByRole("switch", { name: "Enable VAD output gate" }).click();
    await waitCalls(page, "set_vad_output_gate_cmd", pushed + 2);
    assert.deepEqual((await calls(page, "set_vad_output_gate_cmd"))[pushed + 1].args, {
      enabled: false,
      threshold: 0.55,
    });
    assert.equal(await slider.count(), 0);
    assert.deepEqual((await tuning(page)).vad, { enabled: false, threshold: 0.55 });

    const noise = section(page, "Noise Suppression");
    const noisePushed = (await calls(page, "set_noise_suppression_level_cmd")).length;
    await noise.getByRole("radio", { name: /Aggressive/ }).click();
    await noise.getByText("suppressor unavailable").waitFor();
    assert.equal(await noise.getByRole("radio", { name: /Standard/ }).getAttribute("aria-checked"), "true");
    assert.deepEqual((await calls(page, "set_noise_suppression_level_cmd")).at(-1).args, { level: 2 });
    await noise.getByRole("radio", { name: /Standard/ }).click();
    await page.waitForTimeout(200);
    assert.equal(
      (await calls(page, "set_noise_suppression_level_cmd")).length,
      noisePushed + 1,
      "the chosen card sends nothing",
    );

    const gates = section(page, "Audio Gates");
    await gates.getByText("-40.0 dBFS").waitFor();
    assert.equal(await gates.getByTestId("gate-1").textContent(), "off");
    await gates.getByRole("button", { name: "Off" }).click();
    assert.equal(await gates.getByTestId("gate-0").textContent(), "off");
    await waitCalls(page, "set_input_gate_threshold_db_cmd");
    assert.deepEqual((await calls(page, "set_input_gate_threshold_db_cmd")).at(-1).args, { db: null });
    assert.equal((await tuning(page)).inputGateDb, null);
  });

  test("acceleration choice, its status texts and the restart it asks for", async () => {
    const page = await open({
      seed: { "velmorra.selectedMod.v1": '"vex"' },
      answers: { stop_engine: { hold: true } },
      windows: true,
    });
    const choices = section(page, "General").getByRole("combobox", { name: "Acceleration" }).locator("option");
    assert.deepEqual(await choices.allTextContents(), ["Auto (recommended)", "DirectML (force GPU)", "CPU only"]);
    const general = section(page, "General");
    const status = general.getByTestId("acceleration-status");
    await status.filter({ hasText: "Currently using DirectML" }).waitFor();
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await page.locator(".qm-pill", { hasText: "Running" }).waitFor();
    await general.getByRole("combobox", { name: "Acceleration" }).selectOption("2");
    await status.filter({ hasText: "Restarting engine…" }).waitFor();
    await page.evaluate(() => window.__fakeBridge.release("stop_engine", { value: null }));
    await status.filter({ hasText: "Last session used DirectML" }).waitFor();
    await general
      .getByText("CPU mode adds noticeable latency on AI character voices — only use if DirectML is misbehaving.")
      .waitFor();
    assert.deepEqual((await calls(page, "set_acceleration_mode_cmd")).at(-1).args, { mode: 2 });
    assert.equal((await tuning(page)).accelerationMode, 2);
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "start_engine").length === 2,
    );
  });

  test("on Linux there is no DirectML choice and the CPU note names no DirectML", async () => {
    const page = await open({ seed: { "velmorra.engineTuning.v1": JSON.stringify({ accelerationMode: 2 }) } });
    const general = section(page, "General");
    const choices = general.getByRole("combobox", { name: "Acceleration" }).locator("option");
    assert.deepEqual(await choices.allTextContents(), ["Auto (recommended)", "CPU only"]);
    await general
      .getByText(
        "CPU mode adds noticeable latency on AI character voices — only use if GPU acceleration is misbehaving.",
      )
      .waitFor();
  });

  test("acceleration status when the info is missing or refused", async () => {
    for (const [answer, text] of [
      [{ value: null }, "Start the engine once to detect the active backend"],
      [{ error: "no sidecar" }, "Backend status unavailable in this environment"],
    ]) {
      const page = await open({ answers: { get_acceleration_info: answer } });
      await section(page, "General").getByTestId("acceleration-status").filter({ hasText: text }).waitFor();
    }
  });

  test("reset asks first: a declined confirmation changes nothing, an accepted one clears exactly the settings keys", async () => {
    const seed = {
      "velmorra.engineTuning.v1": JSON.stringify({ chunkSizeMs: 800 }),
      "velmorra.hotkeys.v1": JSON.stringify({ bindings: { "engine.toggle": "F9" } }),
      "velmorra.selectedMod.v1": '"vex"',
      "velmorra.favoriteVoiceIds.v1": '["vex"]',
      "velmorra.recentMods.v1": '["vex"]',
    };
    const page = await open({ seed });
    const before = await page.evaluate(() => ({ ...localStorage }));
    const questions = [];
    let accept = false;
    page.on("dialog", (d) => {
      questions.push(d.message());
      void (accept ? d.accept() : d.dismiss());
    });
    const reset = section(page, "General").getByRole("button", { name: "Reset all settings" });
    await reset.click();
    await page.waitForTimeout(300);
    assert.deepEqual(await page.evaluate(() => ({ ...localStorage })), before);
    assert.equal(
      questions[0],
      "Reset all Velmorra settings to defaults?\n\nThis clears chunk size, VAD, noise suppression, audio gates, device picks, and hotkeys. Imported voice mods are kept.",
    );

    accept = true;
    await Promise.all([page.waitForEvent("load"), reset.click()]);
    await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
    const afterReset = await page.evaluate(() => ({ ...localStorage }));
    assert.equal(afterReset["velmorra.favoriteVoiceIds.v1"], '["vex"]');
    assert.equal(afterReset["velmorra.recentMods.v1"], '["vex"]');
    assert.equal(JSON.parse(afterReset["velmorra.engineTuning.v1"]).chunkSizeMs, 0, "the default tuning is back");
    assert.equal(afterReset["Velmorra.view.v1"], '"dashboard"');
    // removed, then written back as the default when first read
    assert.equal(afterReset["velmorra.hotkeys.v1"], '{"bindings":{}}');
    assert.notEqual(afterReset["velmorra.selectedMod.v1"], '"vex"');
    // the reloaded page pushed the default tuning
    const pushes = (await calls(page, "set_chunk_size_override_ms_cmd")).map((c) => c.args.ms);
    assert.equal(pushes.at(-1), 0);
  });

  test("diagnostics copy the eight lines with the shell's log folder", async () => {
    const page = await open();
    const diag = section(page, "Diagnostics");
    await diag.getByTestId("logs-path").filter({ hasText: "/tmp/velmorra-logs" }).waitFor();
    await diag.getByRole("button", { name: "Copy path" }).click();
    await diag.getByRole("button", { name: "Copied!" }).waitFor();
    await diag.getByRole("button", { name: "Copy to clipboard" }).click();
    await diag
      .getByRole("button", { name: "Copied!" })
      .nth(1)
      .waitFor()
      .catch(() => {});
    const text = (await bridgeState(page)).clipboard;
    const lines = text.split("\n");
    assert.equal(lines.length, 8);
    assert.equal(lines[0], "Velmorra 1.0.4");
    assert.match(lines[1], /^Platform: \S/);
    assert.match(lines[2], /^User-Agent: Mozilla/);
    assert.equal(lines[3], "Input device: Headset Mic [wasapi:mic-b]");
    assert.equal(lines[4], "Output device: CABLE Input (VB-Audio Virtual Cable) [wasapi:cable]");
    assert.match(lines[5], /^Devices catalog version: [1-9]/);
    assert.equal(lines[6], "Logs path: /tmp/velmorra-logs");
    assert.match(lines[7], /^Generated: \d{4}-\d\d-\d\dT/);
  });

  test("devices: the cable status and the pickers store the chosen id", async () => {
    const page = await open({
      answers: {
        detect_vbcable: { value: { status: "needs_reboot", endpoint_visible: false, registry_present: true } },
      },
    });
    const dev = section(page, "Audio Devices");
    await dev.getByText("Needs reboot").waitFor();
    // on Linux nothing asks for a restart of the system
    await dev.getByRole("button", { name: "Reinstall virtual audio device" }).waitFor();
    const input = dev.getByRole("button", { name: "Input (microphone)" });
    await input.focus();
    await page.keyboard.press("ArrowDown");
    const list = dev.getByRole("listbox", { name: "Input (microphone)" });
    await list.waitFor();
    assert.deepEqual(await list.getByRole("option").allTextContents(), ["Studio MicDefault", "Headset MicActive"]);
    await page.keyboard.press("ArrowDown"); // wraps to the first row
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => localStorage.getItem("velmorra.input.v1") === '"wasapi:mic-a"');
    assert.equal(await list.count(), 0);
  });

  test("Show again opens the tour at step one; Check now runs the update check", async () => {
    const page = await open({
      facilities: { updaterCheck: { value: { version: "1.1.0", currentVersion: "1.0.4", body: "" } } },
    });
    const general = section(page, "General");
    await general.getByRole("button", { name: "Show again" }).click();
    const tour = page.getByRole("dialog", { name: "Welcome tour" });
    await tour.getByRole("heading", { name: "Welcome to Velmorra" }).waitFor();
    await tour.getByText("1 of 4").waitFor();
    await tour.getByRole("button", { name: "Skip welcome tour" }).click();
    await general.getByRole("button", { name: "Check now" }).click();
    await page.getByText("Velmorra v1.1.0 available").waitFor();
    await page.getByText("Current: v1.0.4").waitFor();
    assert.ok((await bridgeState(page)).facilityCalls.some((c) => c.name === "updater.check"));
  });
});

describe("Account section", () => {
  const record = {
    accessToken: "h.p.s",
    refreshToken: "r1",
    expiresAt: 1900000000,
    claims: { email: "jo@example.com" },
  };

  test("checking while the start-up verification runs", async () => {
    const page = await open({ seed: { "velmorra.auth.v1": JSON.stringify(record) }, api: () => {} });
    await section(page, "Account").getByText("Checking your account…").waitFor();
    await screenshot(page, "settings-account-checking-1280x800");
  });

  test("a failed refresh signs out; a good verification shows the e-mail; log out", async () => {
    let verify = { status: 401, json: { error: "expired" } };
    const api = (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path.endsWith("/verify")) return route.fulfill(verify);
      return route.fulfill({ status: 401, json: { error: "invalid_refresh_token" } });
    };
    const page = await open({ seed: { "velmorra.auth.v1": JSON.stringify(record) }, api });
    const acc = section(page, "Account");
    await acc.getByRole("button", { name: "Create account" }).waitFor();
    await screenshot(page, "settings-account-signed-out-1280x800");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.auth.v1")), null);
    await acc.getByRole("button", { name: "I have one — log in" }).click();
    await page.getByRole("dialog", { name: "Welcome back" }).waitFor();
    await page.getByRole("button", { name: "Close" }).click();
    await acc.getByRole("button", { name: "Create account" }).click();
    await page.getByRole("dialog", { name: "Create your Velmorra account" }).waitFor();
    await page.getByRole("button", { name: "Close" }).click();

    verify = {
      status: 200,
      json: { access_token: "h2.p2.s2", expires_at: 1900000001, claims: { email: "jo@example.com" } },
    };
    await page.evaluate((r) => localStorage.setItem("velmorra.auth.v1", JSON.stringify(r)), record);
    await page.reload();
    await acc.getByText("jo@example.com").waitFor();
    await screenshot(page, "settings-account-signed-in-1280x800");
    await acc.getByRole("button", { name: "Log out of this account" }).click();
    await acc.getByRole("button", { name: "Create account" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.auth.v1")), null);
  });
});

describe("Hotkeys", () => {
  const registered = (page) => page.evaluate(() => window.__fakeBridge.registeredShortcuts().sort());

  test("capture: modifier warning, duplicate warning, binding; shortcuts are off while capturing", async () => {
    const page = await open({
      seed: {
        "velmorra.hotkeys.v1": JSON.stringify({ bindings: { "listen.toggle": "CmdOrCtrl+Shift+M", "ptt.hold": "F8" } }),
      },
    });
    await page.waitForFunction(() => window.__fakeBridge.registeredShortcuts().length === 2);
    const hotkeys = section(page, "Hotkeys");
    await hotkeys.getByRole("button", { name: "Bind Mute / unmute output" }).click();
    await hotkeys.getByText("Press a key or combo…").waitFor();
    await page.waitForFunction(() => window.__fakeBridge.registeredShortcuts().length === 0);

    await page.keyboard.press("k");
    await hotkeys
      .getByText(
        '⚠ "K" needs a modifier — on its own it would be captured globally and you couldn\'t type it anywhere. Add Ctrl, Shift, or Alt (e.g. Ctrl+K). Tip: F-keys, the numpad, and keys like Insert/Home/End work on their own.',
      )
      .waitFor();
    await page.keyboard.press("Control+Shift+m");
    await hotkeys
      .getByText(
        '⚠ Ctrl + ⇧ + M is already bound to "Listen-In on / off". Clear that one first or pick a different combo.',
      )
      .waitFor();
    await screenshot(page, "settings-hotkeys-capturing-1280x800");
    await page.keyboard.press("Control+k");
    await hotkeys.getByRole("button", { name: "Rebind Mute / unmute output (currently Ctrl + K)" }).waitFor();
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("velmorra.hotkeys.v1"))).bindings, {
      "listen.toggle": "CmdOrCtrl+Shift+M",
      "ptt.hold": "F8",
      "mute.toggle": "CmdOrCtrl+K",
    });
    await page.waitForFunction(() => window.__fakeBridge.registeredShortcuts().length === 3);
    assert.deepEqual(await registered(page), ["CmdOrCtrl+K", "CmdOrCtrl+Shift+M", "F8"]);

    // F9 and the numpad bind alone; Escape cancels without a change
    await hotkeys.getByRole("button", { name: "Bind Start / stop engine" }).click();
    await hotkeys.getByText("Press a key or combo…").waitFor();
    await page.keyboard.press("Numpad5");
    await hotkeys.getByRole("button", { name: "Rebind Start / stop engine (currently Num5)" }).waitFor();
    await hotkeys.getByRole("button", { name: "Clear Start / stop engine binding" }).click();
    await hotkeys.getByRole("button", { name: "Bind Start / stop engine" }).click();
    await hotkeys.getByText("Press a key or combo…").waitFor();
    await page.keyboard.press("Escape");
    await hotkeys.getByRole("button", { name: "Bind Start / stop engine" }).waitFor();
    await page.waitForFunction(() => window.__fakeBridge.registeredShortcuts().length === 3);
  });

  test("push-to-talk sends held on press and release; other actions act on press only", async () => {
    const page = await open({
      seed: {
        "velmorra.hotkeys.v1": JSON.stringify({
          bindings: {
            "ptt.hold": "F8",
            "mute.toggle": "F10",
            "engine.toggle": "F9",
            "voice.select.gone": "F6",
            "listen.toggle": "F7",
          },
        }),
      },
      facilities: { heldShortcuts: ["F9"] },
    });
    await page.waitForFunction(() => window.__fakeBridge.registeredShortcuts().length === 4);
    assert.deepEqual(await registered(page), ["F10", "F6", "F7", "F8"], "F9 is held by another application");
    await page.evaluate((ready) => (window.__READY = ready), READY);
    await page.evaluate(() => {
      window.__fakeBridge.pressShortcut("F8", "Pressed");
      window.__fakeBridge.pressShortcut("F8", "Released");
      window.__fakeBridge.pressShortcut("F10", "Pressed");
      window.__fakeBridge.pressShortcut("F10", "Released");
      window.__fakeBridge.pressShortcut("F6", "Pressed");
    });
    // a removed voice cannot run: the selection stays and the page says why
    await page.getByRole("status").filter({ hasText: "That voice is no longer installed." }).waitFor();
    assert.deepEqual(
      (await calls(page, "set_ptt_key_held_cmd")).map((c) => c.args),
      [{ held: true }, { held: false }],
    );
    assert.deepEqual(
      (await calls(page, "set_muted_cmd")).map((c) => c.args),
      [{ muted: true }],
    );
    assert.ok(!(await calls(page, "set_voice_mod")).some((c) => c.args.voiceModId === "gone"));
    await section(page, "Hotkeys").getByText("Switch to (deleted mod gone)").waitFor();

    // Listen In: the first listed output that is not the stored output, then off again
    await page.evaluate(() => {
      window.__fakeBridge.state.answers.get_routing_status = {
        value: { ...window.__READY, monitoringDeviceId: "wasapi:spk" },
      };
    });
    await page.evaluate(() => window.__fakeBridge.pressShortcut("F7", "Pressed"));
    await waitCalls(page, "set_monitoring_device");
    await page.waitForFunction(
      () => window.__fakeBridge.state.calls.filter((c) => c.cmd === "get_routing_status").length >= 3,
    );
    await page.evaluate(() => window.__fakeBridge.pressShortcut("F7", "Pressed"));
    await waitCalls(page, "set_monitoring_device", 2);
    assert.deepEqual(
      (await calls(page, "set_monitoring_device")).map((c) => c.args),
      [{ deviceId: "wasapi:spk" }, { deviceId: null }],
    );
    await section(page, "Hotkeys").getByText("This mod has been deleted; clear the binding to remove it.").waitFor();
  });
});

describe("virtual audio device row", () => {
  test("install runs the installer and probes again; a refusal shows its text", async () => {
    const page = await open({
      answers: {
        detect_vbcable: [
          { value: { status: "not_installed", endpoint_visible: false, registry_present: false } },
          { value: { status: "ready", endpoint_visible: true, registry_present: true } },
        ],
        install_vbcable: [{ error: "The installer was cancelled" }, { value: null }],
      },
    });
    const dev = section(page, "Audio Devices");
    await dev.getByText("Not installed").waitFor();
    const install = dev.getByRole("button", { name: "Install virtual audio device" });
    await install.click();
    await dev.getByText("The installer was cancelled").waitFor();
    await install.click();
    await dev.getByRole("button", { name: "Working…" }).waitFor();
    await dev.getByText("Ready").waitFor({ timeout: 10_000 }); // the first probe comes 3 s after launch
    await dev.getByRole("button", { name: "Reinstall virtual audio device" }).waitFor();
    assert.equal((await calls(page, "install_vbcable")).length, 2);
    // Linux words: Velmorra's own cable, no other maker's driver
    await dev
      .getByText(
        "Velmorra’s virtual cable is on your audio server and routing audio correctly. You can set it up again below if it ever stops working.",
      )
      .waitFor();
    assert.equal(await dev.getByText("Provided by VB-Audio Software").count(), 0);
    assert.equal(await dev.getByText(/VB-Cable|driver/).count(), 0);
  });

  test("once the probe finds the new cable the pickers list it, and the stored output stays", async () => {
    const page = await open({
      answers: {
        list_audio_devices: { value: DEVICES.filter((d) => d.origin !== "virtual_sink") },
        refresh_audio_devices: { value: DEVICES },
        detect_vbcable: [
          { value: { status: "not_installed", endpoint_visible: false, registry_present: false } },
          { value: { status: "ready", endpoint_visible: true, registry_present: true } },
        ],
      },
      seed: { "velmorra.output.v1": '"wasapi:spk"' },
    });
    const dev = section(page, "Audio Devices");
    await dev.getByText("Not installed").waitFor();
    await dev.getByRole("button", { name: "Install virtual audio device" }).click();
    await dev.getByText("Ready").waitFor({ timeout: 10_000 }); // the first probe comes 3 s after launch
    await waitCalls(page, "refresh_audio_devices");
    const output = dev.getByRole("button", { name: "Output (virtual cable)" });
    await output.click();
    const options = dev.getByRole("listbox", { name: "Output (virtual cable)" }).getByRole("option");
    await options.nth(1).waitFor();
    assert.deepEqual(await options.locator(".qm-picker-label").allTextContents(), [
      "Speakers",
      "CABLE Input (VB-Audio Virtual Cable)",
    ]);
    assert.equal(await options.nth(0).getAttribute("aria-selected"), "true", "the user's choice stays");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorra.output.v1")), '"wasapi:spk"');
    assert.equal((await calls(page, "refresh_audio_devices")).length, 1);
  });
});
