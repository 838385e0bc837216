// Vodizi Zaduv: the clip view inside a stand-in for the desktop shell (with a
// controlled clock where timing matters) and in the browser preview.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, screenshot } from "./support/browser.mjs";
import { pauseClock } from "./support/clock.mjs";
import { browserSuite } from "./support/suite.mjs";
import { COMMANDS } from "./support/commands.mjs";
import { bridgeState, fakeBridgeScript, seedScript } from "./support/fake-bridge.mjs";
import { escapeOnFirstDraw } from "./support/press.mjs";

const suite = browserSuite();

/** A mono 16-bit WAV file of a quiet tone, as the JSON array of bytes the native side answers. */
function wav(seconds, hz = 440, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write("RIFF", 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write("WAVEfmt ", 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++)
    buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 3000), 44 + i * 2);
  return [...buf];
}

const TTS_VOICES = [
  ["bella", "Bella", "en_US", "female", "Warm and friendly."],
  ["nicole", "Nicole", "en_US", "female", "Soft and close."],
  ["michael", "Michael", "en_US", "male", "Clear American narrator."],
  ["puck", "Puck", "en_US", "male", "Playful and quick."],
  ["emma", "Emma", "en_GB", "female", "Crisp British reader."],
  ["george", "George", "en_GB", "male", "Calm British baritone."],
].map(([id, displayName, language, gender, description]) => ({ id, displayName, language, gender, description }));

const TARGETS = [
  { id: "mika", displayName: "mika", voicemodPath: "/data/voicemods/mika", indexPath: null, defaultPitchSt: 0 },
  {
    id: "stranger",
    displayName: "stranger",
    voicemodPath: "/data/voicemods/stranger",
    indexPath: null,
    defaultPitchSt: 0,
  },
  {
    id: "vex",
    displayName: "vex",
    voicemodPath: "/data/voicemods/vex",
    indexPath: "/data/voicemods/vex/index.faiss",
    defaultPitchSt: 0,
  },
];

const clip = (id, title, createdAt, extra = {}) => ({
  id,
  title,
  ttsVoiceId: "michael",
  targetVoiceId: "vex",
  targetVoiceName: "Vex",
  createdAt,
  durationS: 3.4,
  sampleRate: 48000,
  charCount: 12,
  sourceText: "hello there",
  pitchSt: 0,
  speakingRate: 1,
  indexRate: 0.85,
  ...extra,
});

function studioAnswers(overrides = {}) {
  return {
    get_runnable_voice_mod_ids: { value: ["vex", "mika", "vfx_robot"] },
    studio_list_tts_voices: { value: TTS_VOICES },
    studio_list_target_voices: { value: TARGETS },
    studio_list_clips: { value: [] },
    studio_synth_clip: { value: "job-1" },
    studio_get_clip_audio: { value: wav(1.0, 440) },
    studio_get_clip_source_audio: { value: wav(1.0, 220) },
    ...overrides,
  };
}

async function untilLoaded(page) {
  await page.goto(suite.server.url);
  await page.locator("#qm-splash").waitFor({ state: "detached", timeout: 10_000 });
  return page;
}

/** clock: a controllable clock; fixedTime: Date.now() stays at this time while timers run. */
async function inShell({ answers = {}, seed = {}, clock = false, fixedTime = null } = {}) {
  const page = await openPage(suite.browser, suite.server.url, {
    initScripts: [
      fakeBridgeScript({
        commands: COMMANDS,
        answers: studioAnswers(answers),
        seed: { "Velmorra.view.v1": '"clips"', ...seed },
      }),
    ],
  });
  suite.pages.push(page);
  if (clock) await page.clock.install();
  if (fixedTime !== null) await page.clock.setFixedTime(fixedTime);
  await untilLoaded(page);
  await page.locator(".qm-studio").waitFor();
  return page;
}

const calls = async (page, cmd) => (await bridgeState(page)).calls.filter((c) => c.cmd === cmd);
const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => (window.__fakeBridge.state.answers[c] = a), [cmd, answer]);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.fire(e, p), [event, payload]);
const script = (page) => page.getByRole("textbox", { name: "Script" });
const generateButton = (page) => page.getByRole("button", { name: /Generate Clip/ });
const strip = (page) => page.locator(".qm-studio-error-text");
const targetChip = (page) => page.getByRole("button", { name: /Target voice/ });

describe("Vodizi Zaduv inside the shell", () => {
  test("script limit: 5000 characters generate, 5001 do not and the count is marked; blanks send nothing", async () => {
    const page = await inShell();
    await targetChip(page).getByText("Vex").waitFor(); // the first runnable target of the known voices
    assert.equal(await generateButton(page).isDisabled(), true, "no text yet");
    await script(page).fill("x".repeat(5000));
    assert.equal(await page.locator(".qm-script-count").textContent(), "5,000 / 5,000");
    assert.equal(await generateButton(page).isDisabled(), false);
    await script(page).fill("x".repeat(5001));
    assert.equal(await page.locator(".qm-script-count").textContent(), "5,001 / 5,000");
    assert.ok(await page.locator(".qm-script-count.is-over").count());
    assert.equal(await generateButton(page).isDisabled(), true);
    await script(page).press("Control+Enter");

    await script(page).fill("   \n  ");
    assert.equal(await generateButton(page).isDisabled(), false, "enabled by length");
    await generateButton(page).click();
    await script(page).press("Control+Enter");
    await page.waitForTimeout(150);
    assert.equal((await calls(page, "studio_synth_clip")).length, 0);

    await script(page).fill("x".repeat(5000));
    await script(page).press("Control+Enter");
    await page.getByRole("status", { name: "Clip progress" }).waitFor();
    const [sent] = await calls(page, "studio_synth_clip");
    assert.equal(sent.args.input.text.length, 5000);
  });

  test("without the voice-conversion program Generate is disabled and says why; no target voice is offered", async () => {
    const page = await inShell({
      answers: {
        get_engine_info: { value: { backend: "memory", audioServer: "PulseAudio", voiceConversion: false } },
      },
    });
    // the shortcut sign in this platform's words (the test browser runs on Linux)
    assert.equal(await generateButton(page).locator("kbd").textContent(), "Ctrl+↵");
    const reason =
      "Clips need an AI voice, and this build cannot run one: it does not include the voice-conversion program.";
    await page.locator(".qm-generate-reason", { hasText: reason }).waitFor();
    await script(page).fill("Hello there.");
    assert.equal(await generateButton(page).isDisabled(), true);
    assert.equal(await generateButton(page).getAttribute("title"), reason);
    await script(page).press("Control+Enter");
    // the Library calls them not available: the target picker offers none of them
    await targetChip(page).getByText("Pick a voice").waitFor();
    await targetChip(page).click();
    const sheet = page.getByRole("dialog", { name: "Choose target voice" });
    for (const id of ["vex", "mika"]) {
      const tileOf = sheet.locator(`[data-voice-id="${id}"]`);
      assert.equal(await tileOf.isDisabled(), true, id);
      await tileOf.getByText("Unavailable").waitFor();
    }
    await screenshot(page, "studio-not-in-build-1280x800");
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    assert.equal((await calls(page, "studio_synth_clip")).length, 0);
  });

  test("a disabled Generate says why: no text, too long, no target voice installed", async () => {
    const page = await inShell();
    await targetChip(page).getByText("Vex").waitFor();
    const reason = page.locator(".qm-generate-reason");
    await reason.getByText("Type a script to generate a clip.").waitFor();
    await script(page).fill("x".repeat(5001));
    await reason.getByText("The script is over 5,000 characters — shorten it to generate.").waitFor();
    await script(page).fill("Fine.");
    await reason.waitFor({ state: "detached" });
    assert.equal(await generateButton(page).isDisabled(), false);

    const empty = await inShell({ answers: { studio_list_target_voices: { value: [] } } });
    await empty
      .locator(".qm-generate-reason", {
        hasText: "No AI voice is installed yet — download one in the Library to make clips.",
      })
      .waitFor();
  });

  test("the typed script is still there after a visit to Settings; the other composer values start afresh", async () => {
    const page = await inShell();
    await script(page).fill("A script worth keeping.\nLine two.");
    await page.getByRole("button", { name: "Tune" }).click();
    await page.getByRole("slider", { name: "Pitch shift" }).fill("4");
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.locator(".qm-studio").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Clips", exact: true }).click();
    await page.locator(".qm-studio").waitFor();
    assert.equal(await script(page).inputValue(), "A script worth keeping.\nLine two.");
    assert.equal(await page.locator(".qm-chip-tune").textContent(), "Tune");
  });

  test("local request carries exactly its fields; a target without an index sends targetIndexPath null", async () => {
    const page = await inShell();
    await targetChip(page).getByText("Vex").waitFor();
    // the folder "stranger" names no known voice and is not offered
    await targetChip(page).click();
    const sheet = page.getByRole("dialog", { name: "Choose target voice" });
    await sheet.getByText("2 available · the voice your clip will speak in").waitFor();
    assert.deepEqual(await sheet.locator(".qm-target-name").allTextContents(), ["Vex", "Mika"]);
    await screenshot(page, "studio-target-dialog-1280x800");
    await sheet.locator('[data-voice-id="mika"]').click();
    await sheet.waitFor({ state: "detached" });
    await targetChip(page).getByText("Mika").waitFor();

    await page.getByRole("button", { name: "Tune" }).click();
    await page.getByRole("slider", { name: "Pitch shift" }).fill("3");
    await page.getByRole("slider", { name: "Speaking rate" }).fill("1.25");
    assert.equal(await page.locator(".qm-chip-tune").textContent(), "+3st · 1.25×");
    await script(page).fill("  Hello from the studio.  ");
    await generateButton(page).click();
    await page.getByRole("status", { name: "Clip progress" }).waitFor();
    assert.equal(await page.locator(".qm-tune-panel").count(), 0, "Generate closes the tuning panel");
    const [sent] = await calls(page, "studio_synth_clip");
    assert.deepEqual(sent.args, {
      input: {
        text: "Hello from the studio.",
        ttsVoiceId: "michael",
        targetVoiceId: "mika",
        targetVoiceName: "Mika",
        targetVoicePath: "/data/voicemods/mika",
        targetIndexPath: null,
        pitchSt: 3,
        speakingRate: 1.25,
        ttsEngine: "kokoro",
      },
    });
  });

  test("cloud engine: signed out falls back to local with a notice; signed in sends model, instruction, address and token", async () => {
    const record = {
      accessToken: "tok-abc",
      refreshToken: "ref-1",
      expiresAt: 4102444800,
      claims: { email: "ada@example.com" },
    };
    for (const signedIn of [false, true]) {
      const page = await inShell({ seed: signedIn ? { "velmorra.auth.v1": JSON.stringify(record) } : {} });
      await targetChip(page).getByText("Vex").waitFor();
      if (signedIn) await page.getByRole("button", { name: "A", exact: true }).waitFor();
      await page.getByRole("button", { name: "Tune" }).click();
      await page.getByRole("radio", { name: /Cloud · OpenAI/ }).click();
      await page.getByRole("textbox", { name: "Style instruction" }).fill(`  ${"w".repeat(600)}  `);
      assert.equal(
        (await page.getByRole("textbox", { name: "Style instruction" }).inputValue()).length,
        500,
        "cut at 500",
      );
      await page.getByRole("textbox", { name: "Style instruction" }).fill("  Whisper it.  ");
      await page.locator(".qm-chip-narrator").getByText("Nova").waitFor();
      await script(page).fill("Cloud words");
      await generateButton(page).click();
      await page.getByRole("status", { name: "Clip progress" }).waitFor();
      const [sent] = await calls(page, "studio_synth_clip");
      const base = {
        text: "Cloud words",
        targetVoiceId: "vex",
        targetVoiceName: "Vex",
        targetVoicePath: "/data/voicemods/vex",
        targetIndexPath: "/data/voicemods/vex/index.faiss",
        pitchSt: 0,
        speakingRate: 1,
      };
      if (!signedIn) {
        assert.deepEqual(sent.args.input, { ...base, ttsVoiceId: "michael", ttsEngine: "kokoro" });
        assert.match(await strip(page).textContent(), /local Kokoro engine/);
      } else {
        assert.deepEqual(sent.args.input, {
          ...base,
          ttsVoiceId: "nova",
          ttsEngine: "openai",
          ttsModel: "gpt-4o-mini-tts",
          ttsInstructions: "Whisper it.",
          workerUrl: "https://api.velmorra.app",
          authToken: "tok-abc",
        });
        assert.equal(await strip(page).count(), 0);
      }
    }
  });

  test("narrators: local rows from the native list; tts-1 hides the steerable cloud narrators and keeps the chosen one", async () => {
    const page = await inShell();
    await page.getByRole("button", { name: /Narrator/ }).click();
    let sheet = page.getByRole("dialog", { name: "Choose narrator" });
    await sheet.getByText("Local Kokoro voice — RVC converts to your target voice").waitFor();
    assert.deepEqual(
      await sheet.locator(".qm-narrator-name").allTextContents(),
      TTS_VOICES.map((v) => v.displayName),
    );
    assert.equal(await sheet.locator('[data-narrator-id="emma"] .qm-narrator-meta').textContent(), "en-GB · Female");
    await sheet.locator('[data-narrator-id="emma"]').click();
    await page.locator(".qm-chip-narrator").getByText("Emma").waitFor();

    await page.getByRole("button", { name: "Tune" }).click();
    await page.getByRole("radio", { name: /Cloud · OpenAI/ }).click();
    await page.locator(".qm-chip-narrator .qm-chip-label", { hasText: "Narrator · Cloud" }).waitFor();
    await page.locator(".qm-chip-narrator").click();
    sheet = page.getByRole("dialog", { name: "Choose narrator" });
    assert.equal(await sheet.locator(".qm-narrator-row").count(), 11);
    assert.equal(
      await sheet.locator('[data-narrator-id="coral"] .qm-narrator-meta').textContent(),
      "Female · Steerable",
    );
    await sheet.locator('[data-narrator-id="coral"]').click();
    await page.locator(".qm-chip-narrator").getByText("Coral").waitFor();
    await page.getByRole("radio", { name: /Standard/ }).click();
    assert.equal(await page.getByRole("textbox", { name: "Style instruction" }).count(), 0);
    await page.locator(".qm-chip-narrator").getByText("Coral").waitFor();
    await page.locator(".qm-chip-narrator").click();
    assert.deepEqual(await sheet.locator(".qm-narrator-name").allTextContents(), [
      "Alloy",
      "Echo",
      "Fable",
      "Onyx",
      "Nova",
      "Shimmer",
    ]);
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    assert.equal(await page.locator(".qm-tune-panel").count(), 1, "Escape closes the innermost first");
    await page.keyboard.press("Escape");
    await page.locator(".qm-tune-panel").waitFor({ state: "detached" });
  });

  test("Escape pressed in the very task that drew the narrator sheet closes the sheet first, a second the tuning panel", async () => {
    const page = await inShell();
    await page.getByRole("button", { name: "Tune" }).click();
    const tune = page.locator(".qm-tune-panel");
    await tune.waitFor();
    assert.equal(await escapeOnFirstDraw(page, ".qm-chip-narrator", ".qm-studio-sheet"), 1);
    await page.locator(".qm-studio-sheet").waitFor({ state: "detached" });
    assert.equal(await tune.count(), 1, "the innermost closes first");
    assert.equal(await escapeOnFirstDraw(page, ".qm-chip-narrator", ".qm-studio-sheet", 2), 2);
    await page.locator(".qm-studio-sheet").waitFor({ state: "detached" });
    await tune.waitFor({ state: "detached" });
  });

  test("job: progress of the running job only, done puts the clip on top and clears the job after 800 ms, failed shows code and message", async () => {
    const old = clip("c-old", "Older clip", 0);
    const page = await inShell({ clock: true, answers: { studio_list_clips: { value: [old] } } });
    await page.locator('.qm-clip-row[data-clip-id="c-old"]').waitFor();
    await pauseClock(page);
    await script(page).fill("Make me a clip");
    await generateButton(page).click();
    const job = page.getByRole("status", { name: "Clip progress" });
    await job.getByText("Loading target voice…").waitFor();
    assert.equal(await job.locator(".qm-job-percent").textContent(), "0%");
    assert.equal(await job.locator(".qm-job-bar span").getAttribute("style"), "width: 2%;");

    await fire(page, "studio:clip-progress", { jobId: "other-job", stage: "encoding", fraction: 0.9 });
    await fire(page, "studio:clip-progress", { jobId: "job-1", stage: "synthesizing", fraction: 0.424 });
    await job.getByText("Generating narration…").waitFor();
    assert.equal(await job.locator(".qm-job-word").textContent(), "Synthesizing");
    assert.equal(await job.locator(".qm-job-percent").textContent(), "42%");
    assert.equal(await job.locator(".qm-job-bar span").getAttribute("style"), "width: 42.4%;");
    await fire(page, "studio:clip-progress", { jobId: "job-1", stage: "running_rvc", fraction: 0.7 });
    await job.getByText("Converting to target voice…").waitFor();
    await fire(page, "studio:clip-progress", { jobId: "job-1", stage: "something_new", fraction: 0.75 });
    await job.getByText("Working…").waitFor();
    await screenshot(page, "studio-job-1280x800");

    const made = clip("c-new", "Make me a clip", Math.floor((await page.evaluate(() => Date.now())) / 1000));
    await fire(page, "studio:clip-done", { jobId: "job-1", meta: made });
    await page.locator('.qm-clip-row.is-current[data-clip-id="c-new"]').waitFor();
    assert.deepEqual(await page.locator(".qm-clip-row").evaluateAll((rows) => rows.map((r) => r.dataset.clipId)), [
      "c-new",
      "c-old",
    ]);
    assert.equal(await page.locator(".qm-clip-count").textContent(), "2 / 200");
    await page.clock.runFor(790);
    assert.equal(await job.count(), 1, "the finished job stays for 800 ms");
    await page.clock.runFor(20);
    await generateButton(page).waitFor();
    await page.getByRole("region", { name: "Result player" }).waitFor();

    await generateButton(page).click();
    await job.waitFor();
    assert.equal(
      await page.getByRole("region", { name: "Result player" }).count(),
      0,
      "Generate clears the current clip",
    );
    await fire(page, "studio:clip-failed", {
      jobId: "someone-else",
      errorCode: "tts_failed",
      errorMessage: "narrator crashed",
    });
    await generateButton(page).waitFor();
    assert.equal(await strip(page).textContent(), "tts_failed: narrator crashed");
    await page.getByRole("button", { name: "Dismiss" }).click();
    assert.equal(await strip(page).count(), 0);

    await setAnswer(page, "studio_synth_clip", {
      error: "worker reported error [busy]: Another clip is generating (job j9).",
    });
    await generateButton(page).click();
    await strip(page).getByText("worker reported error [busy]: Another clip is generating (job j9).").waitFor();
    await generateButton(page).waitFor();

    // a job started while a finished one is still shown is not cleared with it
    await setAnswer(page, "studio_synth_clip", [{ value: "job-3" }, { value: "job-4" }]);
    await generateButton(page).click();
    await job.waitFor();
    await fire(page, "studio:clip-done", { jobId: "job-3", meta: clip("c3", "Third", 0) });
    await page.locator('.qm-clip-row.is-current[data-clip-id="c3"]').waitFor();
    await script(page).press("Control+Enter");
    await job.getByText("Loading target voice…").waitFor();
    await page.clock.runFor(1000);
    assert.equal(await job.locator(".qm-job-text").textContent(), "Loading target voice…", "job-4 still shown");
    assert.deepEqual((await calls(page, "studio_synth_clip")).length, 5);
  });

  test("ages at their boundaries", async () => {
    const fixed = Date.UTC(2026, 5, 15, 12, 0, 0);
    const now = fixed / 1000;
    const ages = [
      [44, "just now"],
      [45, "1 min ago"],
      [89, "1 min ago"],
      [90, "2 min ago"],
      [100, "2 min ago"],
      [3599, "60 min ago"],
      [3600, "1 hr ago"],
      [7199, "1 hr ago"],
      [7200, "2 hr ago"],
      [86399, "24 hr ago"],
      [86400, "1 d ago"],
      [3 * 86400, "3 d ago"],
      [7 * 86400 - 1, "7 d ago"],
      [-30, "just now"],
      [7 * 86400, null],
    ];
    const clips = ages.map(([t], i) => clip(`c${i}`, `Clip ${i}`, now - t));
    const page = await inShell({ fixedTime: fixed, answers: { studio_list_clips: { value: clips } } });
    await page.locator('.qm-clip-row[data-clip-id="c0"]').waitFor();
    const weekOld = await page.evaluate((s) => new Date(s * 1000).toLocaleDateString(), now - 7 * 86400);
    for (const [i, [t, text]] of ages.entries()) {
      const meta = await page.locator(`.qm-clip-row[data-clip-id="c${i}"] .qm-clip-meta`).textContent();
      assert.equal(meta, `Vex · 0:03 · ${text ?? weekOld}`, `age ${t}`);
    }
  });

  test("player: both versions from WAV bytes, A/B switch keeps playing; no A/B when the raw audio fails", async () => {
    const page = await inShell({ answers: { studio_list_clips: { value: [clip("c1", "First take", 1)] } } });
    await page.locator('.qm-clip-row[data-clip-id="c1"] .qm-clip-main').click();
    const player = page.getByRole("region", { name: "Result player" });
    await player.waitFor();
    assert.equal(await player.locator(".qm-player-meta").textContent(), "Vex0:0348.0 kHz");
    assert.equal(await player.locator(".qm-wave-bars span").count(), 64);
    assert.equal(await player.getByRole("button", { name: "Modified" }).getAttribute("aria-pressed"), "true");
    assert.match(await player.locator("audio").getAttribute("src"), /^blob:/);
    await screenshot(page, "studio-player-1280x800");
    await player.getByRole("button", { name: "Play" }).click();
    await player.getByRole("button", { name: "Pause" }).waitFor();
    const modifiedSrc = await player.locator("audio").getAttribute("src");
    await player.getByRole("button", { name: /Original/ }).click();
    await page.waitForFunction(
      (src) => document.querySelector(".qm-studio-player audio").getAttribute("src") !== src,
      modifiedSrc,
    );
    await page.waitForFunction(() => !document.querySelector(".qm-studio-player audio").paused);
    await player.getByRole("button", { name: "Pause" }).click();
    await player.getByRole("button", { name: "Play" }).waitFor();
    // each version fetched once: a second visit plays from the cache
    await page.locator('.qm-clip-row[data-clip-id="c1"] .qm-clip-main').click();
    assert.equal((await calls(page, "studio_get_clip_audio")).length, 1);
    assert.equal((await calls(page, "studio_get_clip_source_audio")).length, 1);
    assert.deepEqual((await calls(page, "studio_get_clip_audio"))[0].args, { id: "c1" });

    const second = await inShell({
      answers: {
        studio_list_clips: { value: [clip("c2", "No source", 1)] },
        studio_get_clip_source_audio: { error: "io error: gone" },
      },
    });
    await second.locator('.qm-clip-row[data-clip-id="c2"] .qm-clip-main').click();
    await second.getByRole("region", { name: "Result player" }).waitFor();
    assert.equal(await second.locator(".qm-ab-switch").count(), 0);
    await strip(second).getByText("io error: gone").waitFor();
    await second.getByRole("button", { name: "Play" }).click();
    await second.getByRole("button", { name: "Pause" }).waitFor();
  });

  test("a clip whose audio cannot be read says so in the error strip", async () => {
    const page = await inShell({
      answers: {
        studio_list_clips: { value: [clip("c3", "Lost take", 1)] },
        studio_get_clip_audio: { error: "read clip c3: No such file or directory (os error 2)" },
      },
    });
    await page.locator('.qm-clip-row[data-clip-id="c3"] .qm-clip-main').click();
    await strip(page).getByText("read clip c3: No such file or directory (os error 2)").waitFor();
    assert.equal(await page.getByRole("region", { name: "Result player" }).count(), 0);
    await screenshot(page, "studio-clip-unreadable-1280x800");
  });

  test("rename, delete and save: prompt answers, a cancelled save sends nothing, reserved characters in the file name", async () => {
    const a = clip("ca", "a/b:c", 1);
    const b = clip("cb", "Keep me", 2);
    const page = await inShell({
      answers: { studio_list_clips: { value: [a, b] }, studio_rename_clip: { value: { ...a, title: "New name" } } },
    });
    await page.locator('.qm-clip-row[data-clip-id="ca"] .qm-clip-main').click();
    const player = page.getByRole("region", { name: "Result player" });
    await player.waitFor();

    const answers = [null, "", "  a/b:c  ", "  New name  "];
    const prompts = [];
    page.on("dialog", async (d) => {
      prompts.push([d.type(), d.message(), d.defaultValue()]);
      const answer = answers.shift();
      if (answer === null) await d.dismiss();
      else await d.accept(answer);
    });
    for (let i = 0; i < 3; i++) await player.getByRole("button", { name: "Rename" }).click();
    assert.equal((await calls(page, "studio_rename_clip")).length, 0, "cancelled, empty and unchanged send nothing");
    await player.getByRole("button", { name: "Rename" }).click();
    await player.locator(".qm-player-title", { hasText: "New name" }).waitFor();
    assert.deepEqual(prompts[0], ["prompt", "Rename clip:", "a/b:c"]);
    assert.deepEqual((await calls(page, "studio_rename_clip"))[0].args, { id: "ca", title: "New name" });
    assert.equal(await page.locator('.qm-clip-row[data-clip-id="ca"] .qm-clip-title').textContent(), "New name");

    // save uses the title as the player had it before the rename answer: rename back for the reserved-character case
    await page.evaluate(
      () => (window.__fakeBridge.state.saveAnswers = [{ value: null }, { value: "/home/ada/take.wav" }]),
    );
    await setAnswer(page, "studio_rename_clip", { value: a });
    answers.push("a/b:c");
    await player.getByRole("button", { name: "Rename" }).click();
    await player.locator(".qm-player-title", { hasText: "a/b:c" }).waitFor();
    await player.getByRole("button", { name: "Save" }).click();
    await page.waitForFunction(
      () => window.__fakeBridge.state.facilityCalls.filter((c) => c.name === "dialog.save").length === 1,
    );
    await page.waitForTimeout(100);
    assert.equal((await calls(page, "studio_export_clip")).length, 0, "a cancelled dialog sends nothing");
    await player.getByRole("button", { name: "Save" }).click();
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === "studio_export_clip"));
    const saves = (await bridgeState(page)).facilityCalls.filter((c) => c.name === "dialog.save");
    assert.deepEqual(saves[0].args, [
      { defaultPath: "a_b_c.wav", filters: [{ name: "WAV audio", extensions: ["wav"] }] },
    ]);
    assert.deepEqual((await calls(page, "studio_export_clip"))[0].args, { id: "ca", destPath: "/home/ada/take.wav" });

    await setAnswer(page, "studio_export_clip", {
      error: "copy /c/ca.wav -> /ro/x.wav: Permission denied (os error 13)",
    });
    await page.evaluate(() => (window.__fakeBridge.state.saveAnswers = [{ value: "/ro/x.wav" }]));
    await player.getByRole("button", { name: "Save" }).click();
    await strip(page).getByText("copy /c/ca.wav -> /ro/x.wav: Permission denied (os error 13)").waitFor();

    await setAnswer(page, "studio_delete_clip", { error: "clip not found: cb" });
    await page.getByRole("button", { name: "Delete Keep me" }).click();
    await strip(page).getByText("clip not found: cb").waitFor();
    assert.equal(await page.locator('.qm-clip-row[data-clip-id="cb"]').count(), 1, "changed only on success");
    await setAnswer(page, "studio_delete_clip", { value: null });
    await player.getByRole("button", { name: "Delete" }).click();
    await player.waitFor({ state: "detached" });
    assert.equal(await page.locator('.qm-clip-row[data-clip-id="ca"]').count(), 0);
    assert.deepEqual((await calls(page, "studio_delete_clip")).at(-1).args, { id: "ca" });
    await page.getByRole("button", { name: "Delete Keep me" }).click();
    await page.getByText("No clips yet").waitFor();
    await page.getByText("Generate your first clip with the button below.").waitFor();
  });

  test("screenshots of the studio with clips, at both window sizes", async () => {
    const now = Math.floor(Date.now() / 1000);
    const clips = [
      clip("s1", "Trailer intro", now - 100),
      clip("s2", "Podcast cold open", now - 3 * 86400, { targetVoiceId: "mika", targetVoiceName: "Mika" }),
    ];
    const page = await inShell({ answers: { studio_list_clips: { value: clips } } });
    await script(page).fill(
      "In a world where every voice can be anything, one narrator dares to sound like themselves.",
    );
    await page.locator('.qm-clip-row[data-clip-id="s1"] .qm-clip-main').click();
    await page.getByRole("region", { name: "Result player" }).waitFor();
    await screenshot(page, "studio-1280x800");
    await page.getByRole("button", { name: "Tune" }).click();
    await screenshot(page, "studio-tuning-1280x800");
    await page.getByRole("button", { name: "Tune" }).click();
    await page.setViewportSize({ width: 960, height: 640 });
    await page.waitForTimeout(100);
    await screenshot(page, "studio-960x640");
    const overflow = await page.evaluate(
      () =>
        document.querySelector(".qm-view-scroll").scrollWidth - document.querySelector(".qm-view-scroll").clientWidth,
    );
    assert.ok(overflow <= 0, `no sideways overflow (${overflow}px)`);
  });
});

describe("Vodizi Zaduv in the browser preview", () => {
  test("mounts with empty lists and no error; Generate stays disabled", async () => {
    const page = await openPage(suite.browser, suite.server.url, {
      initScripts: [seedScript({ "Velmorra.view.v1": '"clips"' })],
    });
    suite.pages.push(page);
    await untilLoaded(page);
    await page.getByText("No clips yet").waitFor();
    assert.equal(await page.locator(".qm-clip-count").textContent(), "0 / 200");
    assert.equal(await strip(page).count(), 0);
    await script(page).fill("Hello");
    assert.equal(await generateButton(page).isDisabled(), true);
    assert.equal(await targetChip(page).isDisabled(), true);
    assert.equal(await page.locator(".qm-chip-target .qm-chip-value").textContent(), "Pick a voice");
    assert.equal(await page.getByRole("dialog").count(), 0, "no set-up dialog outside the shell");
    await screenshot(page, "studio-preview-1280x800");
  });
});
