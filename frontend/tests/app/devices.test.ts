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
