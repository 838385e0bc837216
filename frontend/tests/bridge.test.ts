import { afterEach, describe, expect, it, vi } from "vitest";
import { PREVIEW_UNAVAILABLE, invokeCommand } from "../src/bridge/commands";
import { emitEvent, listenEvent } from "../src/bridge/events";
import { getBridge, type VelmorraBridge } from "../src/bridge/shell";

afterEach(() => {
  delete window.__VELMORRA_BRIDGE__;
});

describe("page bridge", () => {
  it("is absent in an ordinary browser, and an object without invoke does not count", () => {
    expect(getBridge()).toBeNull();
    window.__VELMORRA_BRIDGE__ = {} as VelmorraBridge;
    expect(getBridge()).toBeNull();
  });

  it("outside the shell: events are not heard or sent, direct commands fail softly", async () => {
    const stop = await listenEvent("qm-engine-recovered", () => {});
    expect(() => stop()).not.toThrow();
    expect(() => emitEvent("qm-ready")).not.toThrow();
    await expect(invokeCommand("detect_vbcable")).rejects.toBe(PREVIEW_UNAVAILABLE);
  });

  it("a failing emit is ignored, whether it throws or rejects", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    for (const emit of [
      () => {
        throw new Error("bridge gone");
      },
      () => Promise.reject(new Error("bridge gone")),
    ]) {
      window.__VELMORRA_BRIDGE__ = { invoke: () => Promise.resolve(null), emit } as unknown as VelmorraBridge;
      expect(() => emitEvent("qm-ready")).not.toThrow();
    }
    await new Promise((r) => setTimeout(r, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it("inside the shell a direct command passes its rejection text through", async () => {
    window.__VELMORRA_BRIDGE__ = {
      invoke: () => Promise.reject("VB-Cable installer not found"),
    } as unknown as VelmorraBridge;
    await expect(invokeCommand("install_vbcable")).rejects.toBe("VB-Cable installer not found");
  });
});
