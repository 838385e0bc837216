import { beforeEach, describe, expect, it, vi } from "vitest";
import { createDevices, effectiveDeviceId } from "../../src/app/devices";
import { createPageEngine } from "../../src/engine/pageEngine";
import type { EngineService } from "../../src/engine/service";
import type { AudioDeviceInfo, RoutingStatus } from "../../src/engine/types";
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
const STATUS: RoutingStatus = {
  inputDeviceId: null,
  outputDeviceId: null,
  monitoringDeviceId: null,
  readiness: "ready",
  warnings: [],
};

/** A device the page sent to the engine: [direction, id]. */
type Sent = ["input" | "output", string];

/** The engine's device commands record what they are sent; `refuse` names ids they refuse. */
function service(
  devices: AudioDeviceInfo[] | Error,
  plans: Sent[],
  refuse: Record<string, string> = {},
  status: RoutingStatus = STATUS,
) {
  const take = (direction: "input" | "output") => (id: string) => {
    plans.push([direction, id]);
    return id in refuse ? Promise.reject(new Error(refuse[id])) : Promise.resolve();
  };
  return {
    kind: "shell",
    listAudioDevices: () => (devices instanceof Error ? Promise.reject(devices) : Promise.resolve(devices)),
    getRoutingStatus: () => Promise.resolve(status),
    setInputDevice: take("input"),
    setOutputDevice: take("output"),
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
  it("with nothing stored, keeps the devices the engine holds (a reset while it runs) instead of the first-run ones", async () => {
    const plans: Sent[] = [];
    const list = [dev("mic", "input"), dev("usb", "input"), dev("cable", "output"), dev("phones", "output")];
    list[2] = { ...list[2], origin: "virtual_sink", family: "vb-cable" };
    const held = { ...STATUS, inputDeviceId: "usb", outputDeviceId: "phones" };
    const devices = createDevices(createPageEngine(service(list, plans, {}, held)));
    await devices.init();
    await flush();
    expect(devices.effectiveIds()).toEqual({ inputId: "usb", outputId: "phones" });
    expect(localStorage.getItem(KEYS.input)).toBe('"usb"');
    expect(localStorage.getItem(KEYS.output)).toBe('"phones"');
  });

  it("corrects a stale stored id, sends each device once and does not resend it", async () => {
    localStorage.setItem(KEYS.input, '"gone"');
    localStorage.setItem(KEYS.output, '"spk2"');
    const plans: Sent[] = [];
    const devices = createDevices(
      createPageEngine(service([dev("mic", "input"), dev("spk", "output"), dev("spk2", "output")], plans)),
    );
    await devices.init();
    await flush();
    expect(localStorage.getItem(KEYS.input)).toBe('"mic"');
    expect(plans).toEqual([
      ["input", "mic"],
      ["output", "spk2"],
    ]);
    expect(devices.store.get().version).toBe(1);

    await devices.list(); // same devices again
    devices.chooseOutput("spk2"); // same choice
    await flush();
    expect(plans).toHaveLength(2);

    devices.chooseOutput("spk");
    await flush();
    expect(plans.filter(([d]) => d === "output").map(([, id]) => id)).toEqual(["spk2", "spk"]);
    expect(localStorage.getItem(KEYS.output)).toBe('"spk"');
  });

  it("sends only the direction that has devices", async () => {
    const plans: Sent[] = [];
    const devices = createDevices(createPageEngine(service([dev("spk", "output")], plans)));
    await devices.init();
    await flush();
    expect(plans).toEqual([["output", "spk"]]);
    expect(localStorage.getItem(KEYS.input)).toBe('""'); // an empty list does not touch the stored id
  });

  it("a failed listing leaves both lists empty and sends nothing", async () => {
    localStorage.setItem(KEYS.input, '"mic"');
    const plans: Sent[] = [];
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

  // the output used, and what is stored when that differs (the first sink is used but not stored)
  it.each([
    ["nothing stored: default microphone, VB-Cable", MACHINE, null, null, "mic", "cable", "cable"],
    [
      "no VB-Cable: the first recognised cable",
      MACHINE.filter((d) => d.id !== "cable"),
      null,
      null,
      "mic",
      "vaio",
      "vaio",
    ],
    [
      "no cable at all, no default input: the first of each",
      [dev("a", "input"), dev("b", "output")],
      null,
      null,
      "a",
      "b",
      "",
    ],
    [
      "stored choices that are listed stay",
      MACHINE,
      "mic_feed_monitor",
      "speakers",
      "mic_feed_monitor",
      "speakers",
      "speakers",
    ],
    [
      "stored choices that are gone: the first listed",
      MACHINE,
      "gone",
      "gone",
      "mic_feed_monitor",
      "mic_feed",
      "mic_feed",
    ],
  ] as const)("%s", async (_name, listed, storedIn, storedOut, input, output, keptOut) => {
    if (storedIn !== null) localStorage.setItem(KEYS.input, JSON.stringify(storedIn));
    if (storedOut !== null) localStorage.setItem(KEYS.output, JSON.stringify(storedOut));
    const plans: Sent[] = [];
    const devices = createDevices(createPageEngine(service([...listed], plans)));
    await devices.init();
    await flush();
    expect([JSON.parse(localStorage.getItem(KEYS.input)!), JSON.parse(localStorage.getItem(KEYS.output)!)]).toEqual([
      input,
      keptOut,
    ]);
    expect(devices.store.get()).toMatchObject({ inputId: input, outputId: output });
    expect(plans).toEqual([
      ["input", input],
      ["output", output],
    ]);
  });
});

describe("devices enumerated again", () => {
  const mic = { ...dev("mic", "input"), isDefault: true };
  const speakers = dev("speakers", "output");
  const cable: AudioDeviceInfo = { ...dev("cable", "output"), origin: "virtual_sink", family: "vb-cable" };

  /** Listed at start without the cable; enumerated again, the cable is there (or the enumeration fails). */
  function machine(refreshed: AudioDeviceInfo[] | Error) {
    const plans: Sent[] = [];
    const refreshes = vi.fn(() =>
      refreshed instanceof Error ? Promise.reject(refreshed) : Promise.resolve(refreshed),
    );
    const devices = createDevices(
      createPageEngine({
        ...service([mic, speakers], plans),
        refreshAudioDevices: refreshes,
      } as unknown as EngineService),
    );
    return { devices, plans, refreshes };
  }

  it.each([
    ["nothing chosen: the new cable becomes the output", null, false, "cable", ["speakers", "cable"]],
    ["the first sink chosen in Settings: it stays", null, true, "speakers", ["speakers"]],
    ["a stored choice stays", "speakers", false, "speakers", ["speakers"]],
  ] as const)("%s", async (_name, stored, pickFirst, output, planned) => {
    if (stored !== null) localStorage.setItem(KEYS.output, JSON.stringify(stored));
    const { devices, plans, refreshes } = machine([mic, speakers, cable]);
    await devices.init();
    await flush();
    if (pickFirst) devices.chooseOutput("speakers");
    await devices.refresh();
    await flush();
    expect(refreshes).toHaveBeenCalledTimes(1);
    expect(devices.store.get().devices.map((d) => d.id)).toEqual(["mic", "speakers", "cable"]);
    expect(devices.store.get().outputId).toBe(output);
    expect(JSON.parse(localStorage.getItem(KEYS.output)!)).toBe(output);
    expect(plans.filter(([d]) => d === "output").map(([, id]) => id)).toEqual(planned);
  });

  it("a failed enumeration keeps the devices listed before", async () => {
    const { devices } = machine(new Error("enumeration failed"));
    await devices.init();
    await devices.refresh();
    expect(devices.store.get()).toMatchObject({ version: 2, outputId: "speakers" });
    expect(devices.store.get().devices.map((d) => d.id)).toEqual(["mic", "speakers"]);
  });
});

describe("devices that come and go while the page runs", () => {
  const mic = { ...dev("mic", "input"), isDefault: true };
  const speakers = dev("speakers", "output");
  const cable: AudioDeviceInfo = { ...dev("cable", "output"), origin: "virtual_sink", family: "vb-cable" };

  it("a chosen device that leaves keeps its place, is used again when it comes back, and is not replaced behind the user's back", async () => {
    localStorage.setItem(KEYS.output, '"cable"');
    const plans: Sent[] = [];
    const devices = createDevices(createPageEngine(service([mic, speakers, cable], plans)));
    await devices.init();
    await flush();
    expect(plans).toEqual([
      ["input", "mic"],
      ["output", "cable"],
    ]);

    await devices.follow([mic, speakers]); // the cable left
    await flush();
    expect(devices.store.get()).toMatchObject({ outputId: "cable", version: 2 });
    expect(devices.store.get().devices.map((d) => d.id)).toEqual(["mic", "speakers"]);
    expect(JSON.parse(localStorage.getItem(KEYS.output)!)).toBe("cable");
    expect(plans).toHaveLength(2); // the speakers were not sent in its place
    expect(devices.known("cable")?.label).toBe("cable");

    await devices.follow([mic, speakers, cable]); // back: the engine still has it
    await flush();
    expect(plans).toHaveLength(2);
    devices.chooseOutput("speakers");
    await flush();
    expect(plans.at(-1)).toEqual(["output", "speakers"]);
  });

  it("a device the engine refuses goes back to the one it kept, says why, and is not sent again", async () => {
    localStorage.setItem(KEYS.output, '"cable"');
    const plans: Sent[] = [];
    const refusal =
      "engine backend failure: the engine could not switch to the new devices and stays on the previous ones";
    const devices = createDevices(createPageEngine(service([mic, speakers, cable], plans, { speakers: refusal })));
    await devices.init();
    await flush();
    devices.chooseOutput("speakers");
    await flush();
    await flush();
    expect(devices.store.get()).toMatchObject({ outputId: "cable", changeError: refusal });
    expect(JSON.parse(localStorage.getItem(KEYS.output)!)).toBe("cable");
    expect(plans.filter(([d]) => d === "output").map(([, id]) => id)).toEqual(["cable", "speakers"]);

    // a device the engine takes clears the refusal
    await devices.follow([mic, speakers, cable, dev("phones", "output")]);
    devices.chooseOutput("phones");
    await flush();
    expect(devices.store.get()).toMatchObject({ outputId: "phones", changeError: null });
  });
});
