import { describe, expect, it } from "vitest";
import { accelerationNote, accelerationStatus, parseAccelerationInfo } from "../../src/settings/acceleration";
import { diagnosticText } from "../../src/settings/diagnostics";
import { matchingSections } from "../../src/settings/sections";
import { formatBytes } from "../../src/updater/updater";

describe("settings search", () => {
  it.each([
    ["ptt", ["performance"]],
    ["  PTT ", ["performance"]],
    ["zzz", []],
    [
      "",
      [
        "account",
        "general",
        "devices",
        "performance",
        "output-gate",
        "noise-suppr",
        "audio-gates",
        "hotkeys",
        "diagnostics",
      ],
    ],
    ["gate", ["output-gate", "audio-gates"]],
    ["db", ["audio-gates"]],
    ["tour", ["general"]],
    ["log", ["account", "diagnostics"]],
  ])("%j keeps %j", (q, ids) => expect(matchingSections(q).map((s) => s.id)).toEqual(ids));
});

describe("acceleration status", () => {
  const dml = parseAccelerationInfo(" CPUExecutionProvider, DmlExecutionProvider ,,");
  it("reads the provider list and its label", () => {
    expect(dml).toEqual({
      kind: "detected",
      providers: ["CPUExecutionProvider", "DmlExecutionProvider"],
      label: "DirectML",
    });
    expect(parseAccelerationInfo("CUDAExecutionProvider,CPUExecutionProvider")).toMatchObject({ label: "CUDA" });
    expect(parseAccelerationInfo("CPUExecutionProvider")).toMatchObject({ label: "CPU (no GPU acceleration)" });
    for (const none of [null, "", " , "]) expect(parseAccelerationInfo(none)).toEqual({ kind: "notDetected" });
  });

  it.each<[Parameters<typeof accelerationStatus>, string]>([
    [[null, 0, false], "Checking current backend…"],
    [[{ kind: "notDetected" }, 0, false], "Start the engine once to detect the active backend"],
    [[{ kind: "unavailable" }, 0, false], "Backend status unavailable in this environment"],
    [[dml, 0, false], "Currently using DirectML"],
    [[dml, 1, false], "Currently using DirectML"],
    [[dml, 2, false], "Last session used DirectML"],
    [[parseAccelerationInfo("CPUExecutionProvider"), 2, false], "Currently using CPU (no GPU acceleration)"],
    [[dml, 2, true], "Restarting engine…"],
  ])("%j reads %s", (args, text) => expect(accelerationStatus(...args)).toBe(text));

  it("notes a forced choice unless a restart is under way", () => {
    expect(accelerationNote(0, false)).toBeNull();
    expect(accelerationNote(1, false)).toBe("Forces DirectML even if Auto would pick something else.");
    expect(accelerationNote(2, true)).toBeNull();
  });
});

describe("diagnostic info and byte counts", () => {
  it("has the eight lines with fallbacks", () => {
    const text = diagnosticText({
      platform: "",
      userAgent: "UA",
      inputLabel: "Mic",
      inputId: "wasapi:mic",
      outputLabel: null,
      outputId: "",
      devicesVersion: 2,
      logsPath: null,
      now: new Date(0),
    });
    expect(text.split("\n")).toEqual([
      "Velmorra 1.0.4",
      "Platform: unknown",
      "User-Agent: UA",
      "Input device: Mic [wasapi:mic]",
      "Output device: (none) []",
      "Devices catalog version: 2",
      "Logs path: (unavailable)",
      "Generated: 1970-01-01T00:00:00.000Z",
    ]);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
  ])("%d bytes read %s", (n, text) => expect(formatBytes(n)).toBe(text));
});
