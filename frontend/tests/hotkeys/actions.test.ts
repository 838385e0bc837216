import { beforeEach, describe, expect, it, vi } from "vitest";
import { createPageContext } from "../../src/app/context";
import type { EngineService } from "../../src/engine/service";
import type { AudioDeviceInfo, RoutingStatus } from "../../src/engine/types";
import { runHotkeyAction } from "../../src/hotkeys/actions";

beforeEach(() => localStorage.clear());

const output = (id: string, isDefault = false): AudioDeviceInfo => ({
  id,
  label: id,
  direction: "output",
  origin: "physical",
  isDefault,
  channels: 2,
  sampleRate: 48000,
});

const status = (monitoringDeviceId: string | null): RoutingStatus => ({
  inputDeviceId: "mic",
  outputDeviceId: "cable",
  monitoringDeviceId,
  readiness: "ready",
  warnings: [],
});

/** A page whose Listen In hotkey runs against `setMonitoringDevice`; the cable is the stored output. */
function page(outputs: AudioDeviceInfo[], setMonitoringDevice: (id: string | null) => Promise<void>) {
  let monitoring: string | null = null;
  const service = {
    setMonitoringDevice: vi.fn(async (id: string | null) => {
      await setMonitoringDevice(id);
      monitoring = id;
    }),
    getRoutingStatus: vi.fn(async () => status(monitoring)),
    applyRoutingPlan: async () => status(monitoring),
  } as unknown as EngineService;
  const ctx = createPageContext(service);
  ctx.devices.store.set({ devices: outputs, outputId: "cable" });
  return { ctx, service };
}

const pressListen = (ctx: ReturnType<typeof page>["ctx"]) => runHotkeyAction(ctx, "listen.toggle", "pressed");
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("Listen In hotkey", () => {
  it("listens on the device the button would, counted as busy while it runs, and turns off again", async () => {
    let answer!: () => void;
    const { ctx, service } = page([output("cable"), output("speakers"), output("headphones", true)], () => {
      return new Promise<void>((r) => (answer = r));
    });
    pressListen(ctx);
    await settle();
    expect(service.setMonitoringDevice).toHaveBeenCalledWith("headphones");
    expect(ctx.engine.store.get().busy).toBe(1);
    answer();
    await vi.waitFor(() => expect(ctx.engine.store.get().routingStatus?.monitoringDeviceId).toBe("headphones"));
    expect(ctx.engine.store.get().busy).toBe(0);

    pressListen(ctx);
    await settle();
    answer();
    await vi.waitFor(() => expect(ctx.engine.store.get().routingStatus?.monitoringDeviceId).toBeNull());
    expect(service.setMonitoringDevice).toHaveBeenLastCalledWith(null);
  });

  it.each([
    {
      what: "a refused change",
      outputs: [output("cable"), output("speakers")],
      refuse: "monitoring device open failed: Connection refused",
      shown: "monitoring device open failed: Connection refused",
      sent: 1,
    },
    {
      what: "no device to listen on",
      outputs: [output("cable")],
      refuse: null,
      shown: "No listen-in device available",
      sent: 0,
    },
  ])("$what shows as the engine's error, as the button's does", async ({ outputs, refuse, shown, sent }) => {
    const { ctx, service } = page(outputs, () => (refuse === null ? Promise.resolve() : Promise.reject(refuse)));
    pressListen(ctx);
    await vi.waitFor(() => expect(ctx.engine.store.get().lastError).toBe(shown));
    expect(ctx.engine.store.get().busy).toBe(0);
    expect(service.setMonitoringDevice).toHaveBeenCalledTimes(sent);
  });
});
