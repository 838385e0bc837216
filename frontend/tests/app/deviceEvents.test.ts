import { afterEach, describe, expect, it, vi } from "vitest";
import { createPageContext } from "../../src/app/context";
import { connectDeviceEvents } from "../../src/app/deviceEvents";
import type { VelmorraBridge } from "../../src/bridge/shell";
import { EVENT_DEVICES_CHANGED } from "../../src/bridge/events";
import { createPreviewEngine } from "../../src/engine/preview";
import type { AudioDeviceInfo } from "../../src/engine/types";

const dev = (id: string, label: string, direction: "input" | "output"): AudioDeviceInfo => ({
  id,
  label,
  direction,
  origin: "physical",
  family: null,
  isDefault: false,
  channels: 2,
  sampleRate: 48000,
});
const mic = dev("mic", "Microphone", "input");
const phones = dev("phones", "Headphones", "output");
const cable: AudioDeviceInfo = {
  ...dev("cable", "CABLE Input (VB-Audio Virtual Cable)", "output"),
  origin: "virtual_sink",
  family: "vb-cable",
};

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete window.__VELMORRA_BRIDGE__;
  localStorage.clear();
});

/** A shell whose device events the test sends, with the cable there or not. */
function shell() {
  const handlers: Array<(payload: unknown) => void> = [];
  const state = { cable: true };
  window.__VELMORRA_BRIDGE__ = {
    invoke: (cmd: string) =>
      cmd === "detect_vbcable"
        ? Promise.resolve({
            status: state.cable ? "ready" : "not_installed",
            endpoint_visible: state.cable,
            registry_present: false,
          })
        : Promise.reject(`unexpected ${cmd}`),
    listen: (name: string, handler: (payload: unknown) => void) => {
      if (name === EVENT_DEVICES_CHANGED) handlers.push(handler);
      return Promise.resolve(() => {});
    },
  } as unknown as VelmorraBridge;
  return {
    state,
    send(devices: AudioDeviceInfo[]) {
      for (const h of handlers) h(devices);
    },
  };
}

describe("device events", () => {
  it("the pickers take the list, the cable banner comes back at once (dismissed or not), a Listen In device that left is said", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const server = shell();
    // the engine's selection: Listen In on the headphones until they leave
    const routing = {
      inputDeviceId: "mic",
      outputDeviceId: "cable",
      monitoringDeviceId: "phones" as string | null,
      readiness: "ready" as const,
      warnings: [],
    };
    const ctx = createPageContext({
      ...createPreviewEngine(),
      getRoutingStatus: () => Promise.resolve({ ...routing }),
    });
    const stop = connectDeviceEvents(ctx);
    await flush();
    ctx.cable.set({ lastStatus: "ready", dismissed: true });
    const ids = () => ctx.devices.store.get().devices.map((d) => d.id);
    server.send([mic, phones, cable]);
    await vi.waitFor(() => expect(ids()).toEqual(["mic", "phones", "cable"]));

    server.state.cable = false;
    routing.monitoringDeviceId = null;
    server.send([mic]);
    await vi.waitFor(() => expect(ctx.cable.get()).toMatchObject({ lastStatus: "not_installed", dismissed: false }));
    expect(ids()).toEqual(["mic"]);
    expect(ctx.ui.get().voiceNotice?.text).toBe("Listen In stopped: “Headphones” is no longer connected.");

    // still gone: a banner dismissed now stays dismissed
    ctx.cable.set({ dismissed: true });
    const version = ctx.devices.store.get().version;
    server.send([mic]);
    await vi.waitFor(() => expect(ctx.devices.store.get().version).toBe(version + 1));
    await flush();
    expect(ctx.cable.get()).toMatchObject({ lastStatus: "not_installed", dismissed: true });
    stop();
  });
});
