import { describe, expect, it } from "vitest";
import { studioCommands, SHELL_UNAVAILABLE } from "../../src/studio/commands";
import { clipAudioUrl, wavBytes } from "../../src/studio/audio";
import {
  ageText,
  barHeights,
  buildRequest,
  canGenerate,
  cloudNarratorsFor,
  formatTime,
  generateBlockedReason,
  initialComposer,
  narratorHues,
  saveName,
  stageTexts,
  tuneLabel,
  withClipOnTop,
  type ClipMeta,
  type TargetChoice,
} from "../../src/studio/model";

const vex: TargetChoice = {
  id: "vex",
  name: "Vex",
  voicemodPath: "/v/vex",
  indexPath: "/v/vex/index.faiss",
  runnable: true,
};

describe("why Generate is disabled", () => {
  const off = { ...vex, id: "mika", name: "Mika", runnable: false };
  it.each([
    [
      "no voice-conversion program",
      { voiceConversion: false, targets: [vex], target: vex },
      /does not include the voice-conversion program/,
    ],
    ["no target installed", { targets: [], target: null }, /^No AI voice is installed yet/],
    ["no target can run", { targets: [off], target: null }, /^None of your AI voices can run right now\.$/],
    ["the chosen target cannot run", { targets: [vex, off], target: off }, /^Pick a target voice/],
    ["no text", { text: "" }, /^Type a script/],
    ["5001 characters", { text: "x".repeat(5001) }, /^The script is over 5,000 characters/],
    ["5000 characters", { text: "x".repeat(5000) }, null],
    ["blanks (sent as nothing, but offered by length)", { text: "   " }, null],
    ["the program's presence not told yet", { voiceConversion: null }, null],
  ] as const)("%s", (_, facts, reason) => {
    const text = generateBlockedReason({ text: "Hi", targets: [vex], target: vex, voiceConversion: true, ...facts });
    if (reason === null) expect(text).toBeNull();
    else expect(text).toMatch(reason);
  });
});

describe("studio request", () => {
  it("local: the script trimmed, the local narrator, no cloud fields", () => {
    const c = { ...initialComposer(), text: "  hi  ", engine: "kokoro" as const };
    expect(buildRequest(c, { ...vex, indexPath: null }, { token: "t", baseUrl: "https://a" })).toEqual({
      input: {
        text: "hi",
        ttsVoiceId: "michael",
        targetVoiceId: "vex",
        targetVoiceName: "Vex",
        targetVoicePath: "/v/vex",
        targetIndexPath: null,
        pitchSt: 0,
        speakingRate: 1,
        ttsEngine: "kokoro",
      },
      fellBack: false,
    });
  });

  it.each([
    ["gpt-4o-mini-tts", "  calm  ", { ttsInstructions: "calm" }],
    ["gpt-4o-mini-tts", "   ", {}],
    ["tts-1", "calm", {}],
  ] as const)("cloud with %s and instruction %j", (model, instruction, extra) => {
    const c = { ...initialComposer(), text: "x", engine: "openai" as const, model, instruction };
    const { input, fellBack } = buildRequest(c, vex, { token: "tok", baseUrl: "https://api" });
    expect(fellBack).toBe(false);
    expect(input).toEqual({
      text: "x",
      ttsVoiceId: "nova",
      targetVoiceId: "vex",
      targetVoiceName: "Vex",
      targetVoicePath: "/v/vex",
      targetIndexPath: "/v/vex/index.faiss",
      pitchSt: 0,
      speakingRate: 1,
      ttsEngine: "openai",
      ttsModel: model,
      workerUrl: "https://api",
      authToken: "tok",
      ...extra,
    });
  });

  it("cloud without a token or address falls back to the local engine", () => {
    const c = { ...initialComposer(), text: "x", engine: "openai" as const };
    for (const cloud of [
      { token: null, baseUrl: "https://api" },
      { token: "t", baseUrl: null },
    ]) {
      const { input, fellBack } = buildRequest(c, vex, cloud);
      expect(fellBack).toBe(true);
      expect(input.ttsEngine).toBe("kokoro");
      expect(input.ttsVoiceId).toBe("michael");
      expect(input).not.toHaveProperty("authToken");
    }
  });

  it("Generate needs 1 to 5000 typed characters, a target and no running job", () => {
    expect(canGenerate("x".repeat(5000), true, false)).toBe(true);
    expect(canGenerate("x".repeat(5001), true, false)).toBe(false);
    expect(canGenerate("", true, false)).toBe(false);
    expect(canGenerate("   ", true, false)).toBe(true);
    expect(canGenerate("x", false, false)).toBe(false);
    expect(canGenerate("x", true, true)).toBe(false);
    // counted in UTF-16 code units: an emoji is two
    expect(canGenerate("😀".repeat(2500), true, false)).toBe(true);
    expect(canGenerate("😀".repeat(2500) + "x", true, false)).toBe(false);
  });
});

describe("studio texts", () => {
  it.each([
    [0, "just now"],
    [44.9, "just now"],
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
    [604799, "7 d ago"],
  ])("age %s s reads %s", (t, text) => {
    expect(ageText(1_000_000 - t, 1_000_000)).toBe(text);
  });

  it("a clip from the future is just now; a week or older is its date", () => {
    expect(ageText(2_000, 1_000)).toBe("just now");
    expect(ageText(0, 604800, "en-US")).toBe(new Date(0).toLocaleDateString("en-US"));
  });

  it.each([
    [0, "0:00"],
    [-1, "0:00"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
    [0.4, "0:00"],
    [3.4, "0:03"],
    [61, "1:01"],
    [600, "10:00"],
  ])("time %s reads %s", (s, text) => expect(formatTime(s)).toBe(text));

  it.each([
    ["a/b:c", "a_b_c.wav"],
    ["", "clip.wav"],
    ['<>:"/\\|?*', "_________.wav"],
    ["Take 1", "Take 1.wav"],
  ])("title %j saves as %j", (title, name) => expect(saveName(title)).toBe(name));

  it("stage words, with Working for stages it does not know", () => {
    expect(stageTexts("running_rvc")).toEqual({ word: "Converting", text: "Converting to target voice…" });
    expect(stageTexts("toString")).toEqual({ word: "Working", text: "Working…" });
  });

  it("Tune chip and narrator lists", () => {
    expect(tuneLabel(0, 1)).toBe("Tune");
    expect(tuneLabel(-3, 1)).toBe("-3st · 1.00×");
    expect(tuneLabel(0, 0.85)).toBe("0st · 0.85×");
    expect(tuneLabel(2, 1)).toBe("+2st · 1.00×");
    expect(cloudNarratorsFor("tts-1").map((n) => n.id)).toEqual(["alloy", "echo", "fable", "onyx", "nova", "shimmer"]);
    expect(cloudNarratorsFor("gpt-4o-mini-tts")).toHaveLength(11);
  });

  it("narrator hues: fixed pairs locally, a 31-hash for cloud ids", () => {
    expect(narratorHues("puck", "kokoro")).toEqual([30, 350]);
    expect(narratorHues("someone", "kokoro")).toEqual([200, 240]);
    // "ash": (97 * 31 + 115) * 31 + 104 = 96886, and 96886 mod 360 = 46
    expect(narratorHues("ash", "openai")).toEqual([46, 106]);
  });

  it("bars: 64 heights between 0.25 and 1, the same for the same id and different for another", () => {
    const a = barHeights("clip-1");
    expect(a).toHaveLength(64);
    expect(a.every((h) => h >= 0.25 && h <= 1)).toBe(true);
    expect(barHeights("clip-1")).toEqual(a);
    expect(barHeights("clip-2")).not.toEqual(a);
    // the envelope is lowest at both ends
    expect(a[0]).toBeLessThanOrEqual(0.25 + 0.75 * 0.5);
  });

  it("a done clip goes on top and replaces its older copy", () => {
    const m = (id: string, title = id) => ({ id, title }) as ClipMeta;
    expect(withClipOnTop([m("a"), m("b")], m("b", "new")).map((c) => c.title)).toEqual(["new", "a"]);
  });
});

describe("clip audio", () => {
  it("takes only whole bytes", () => {
    expect([...wavBytes([0, 255, 82])]).toEqual([0, 255, 82]);
    for (const bad of [null, "RIFF", [256], [-1], [1.5], ["1"]]) expect(() => wavBytes(bad)).toThrow();
  });

  it("outside the shell every Studio command rejects at once", async () => {
    const all = [
      studioCommands.listTtsVoices(),
      studioCommands.listTargetVoices(),
      studioCommands.listClips(),
      studioCommands.synthClip({ text: "x" }),
      studioCommands.clipAudio("c"),
      studioCommands.clipSourceAudio("c"),
      studioCommands.renameClip("c", "t"),
      studioCommands.deleteClip("c"),
      studioCommands.exportClip("c", "/p"),
    ];
    const results = await Promise.allSettled(all);
    expect(results.map((r) => (r.status === "rejected" ? r.reason : "resolved"))).toEqual(
      Array(9).fill(SHELL_UNAVAILABLE),
    );
    await expect(clipAudioUrl("c", "modified")).rejects.toBe(SHELL_UNAVAILABLE);
  });
});
