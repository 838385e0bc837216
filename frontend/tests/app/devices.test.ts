import { beforeEach, describe, expect, it, vi } from "vitest";
import { createDevices, effectiveDeviceId } from "../../src/app/devices";
import { createPageEngine } from "../../src/engine/pageEngine";
import type { EngineService } from "../../src/engine/service";
import type { AudioDeviceInfo, RoutingPlanInput, RoutingStatus } from "../../src/engine/types";
import { KEYS } from "../../src/storage/storage";

const dev = (id: string, direction: "input" | "output"): AudioDeviceInfo => ({
  id,
  label: id,
  direction,
  origin: "physical",
  family: null,
  isDefault: false,
  channels: 1,
  sampleRate: 48000,
});
const STATUS: RoutingStatus = { inputDeviceId: null, outputDeviceId: null, monitoringDeviceId: null, readiness: "ready", warnings: [] };

function service(devices: AudioDeviceInfo[] | Error, plans: RoutingPlanInput[]) {
  return {
    kind: "shell",
    listAudioDevices: () => (devices instanceof Error ? Promise.reject(devices) : Promise.resolve(devices)),
    getRoutingStatus: () => Promise.resolve(STATUS),
    applyRoutingPlan: (plan: RoutingPlanInput) => {
      plans.push(plan);
      return Promise.resolve(STATUS);
    },
  } as unknown as EngineService;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("effective device", () => {
  const list = [dev("a", "input"), dev("b", "input")];
  it.each([
    ["stored and listed", list, "b", "b"],
    ["stored but gone", list, "x", "a"],
    ["nothing stored", list, "", "a"],
    ["no devices", [], "b", null],
  ] as const)("%s", (_n, devices, stored, expected) => {
    expect(effectiveDeviceId(devices, stored)).toBe(expected);
  });
});

describe("device listing and routing plan", () => {
  it("corrects a stale stored id, sends one plan and does not resend it", async () => {
    localStorage.setItem(KEYS.input, '"gone"');
    localStorage.setItem(KEYS.output, '"spk2"');
    const plans: RoutingPlanInput[] = [];
    const devices = createDevices(
      createPageEngine(service([dev("mic", "input"), dev("spk", "output"), dev("spk2", "output")], plans)),
    );
    await devices.init();
    await flush();
    expect(localStorage.getItem(KEYS.input)).toBe('"mic"');
    expect(plans).toEqual([{ inputDeviceId: "mic", outputDeviceId: "spk2", monitoringDeviceId: null }]);
    expect(devices.store.get().version).toBe(1);

    await devices.list(); // same devices again
    devices.chooseOutput("spk2"); // same choice
    await flush();
    expect(plans).toHaveLength(1);

    devices.chooseOutput("spk");
    await flush();
    expect(plans.map((p) => p.outputDeviceId)).toEqual(["spk2", "spk"]);
    expect(localStorage.getItem(KEYS.output)).toBe('"spk"');
  });

  it("sends a plan with only the direction that has devices", async () => {
    const plans: RoutingPlanInput[] = [];
    const devices = createDevices(createPageEngine(service([dev("spk", "output")], plans)));
    await devices.init();
    await flush();
    expect(plans).toEqual([{ inputDeviceId: null, outputDeviceId: "spk", monitoringDeviceId: null }]);
    expect(localStorage.getItem(KEYS.input)).toBe('""'); // an empty list does not touch the stored id
  });

  it("a failed listing leaves both lists empty and sends nothing", async () => {
    localStorage.setItem(KEYS.input, '"mic"');
    const plans: RoutingPlanInput[] = [];
    const devices = createDevices(createPageEngine(service(new Error("enumeration failed"), plans)));
    await devices.init();
    await flush();
    expect(devices.store.get()).toMatchObject({ devices: [], version: 1, inputId: "mic" });
    expect(plans).toEqual([]);
  });
});

describe("first-run devices", () => {
  const virtual = (id: string, family: string | null, extra: Partial<AudioDeviceInfo> = {}): AudioDeviceInfo => ({
    ...dev(id, "output"),
    origin: family === null ? "unknown_virtual" : "virtual_sink",
    family,
    ...extra,
  });
  // as the Linux host lists them: the microphone's own feed is the first sink
  const MACHINE = [
    dev("mic_feed_monitor", "input"),
    { ...dev("mic", "input"), isDefault: true },
    dev("mic_feed", "output"),
    virtual("odd_cable", null),
    virtual("vaio", "voicemeeter-vaio"),
    virtual("cable", "vb-cable"),
    { ...dev("speakers", "output"), isDefault: true },
  ];

  it.each([
    ["nothing stored: default microphone, VB-Cable", MACHINE, null, null, "mic", "cable"],
    ["no VB-Cable: the first recognised cable", MACHINE.filter((d) => d.id !== "cable"), null, null, "mic", "vaio"],
    ["no cable at all, no default input: the first of each", [dev("a", "input"), dev("b", "output")], null, null, "a", "b"],
    ["stored choices that are listed stay", MACHINE, "mic_feed_monitor", "speakers", "mic_feed_monitor", "speakers"],
    ["stored choices that are gone: the first listed", MACHINE, "gone", "gone", "mic_feed_monitor", "mic_feed"],
  ] as const)("%s", async (_name, listed, storedIn, storedOut, input, output) => {
    if (storedIn !== null) localStorage.setItem(KEYS.input, JSON.stringify(storedIn));
    if (storedOut !== null) localStorage.setItem(KEYS.output, JSON.stringify(storedOut));
    const plans: RoutingPlanInput[] = [];
    const devices = createDevices(createPageEngine(service([...listed], plans)));
    await devices.init();
    await flush();
    expect([JSON.parse(localStorage.getItem(KEYS.input)!), JSON.parse(localStorage.getItem(KEYS.output)!)]).toEqual([input, output]);
    expect(plans).toEqual([{ inputDeviceId: input, outputDeviceId: output, monitoringDeviceId: null }]);
  });
});
