import { describe, expect, it, vi } from "vitest";
import { initialCableSession, whenCableTurnsReady } from "../../src/console/vbcable";
import { Store } from "../../src/util/store";

describe("the cable probe turning ready", () => {
  it.each([
    ["found at the first answer: nothing to do", ["ready", "ready"], 0],
    ["installed from the banner or Settings", ["not_installed", "not_installed", "ready"], 1],
    ["ready once the system has restarted", ["needs_reboot", "ready"], 1],
    ["stays ready across later probes", ["not_installed", "ready", "ready", "ready"], 1],
    ["removed and made again", ["ready", "not_installed", "ready"], 1],
    ["never found", ["not_installed", "not_installed"], 0],
  ] as const)("%s", (_name, answers, turns) => {
    const cable = new Store(initialCableSession());
    const onReady = vi.fn();
    const stop = whenCableTurnsReady(cable, onReady);
    for (const lastStatus of answers) cable.set({ lastStatus });
    cable.set({ dismissed: true }); // a dismissal is no probe answer
    expect(onReady).toHaveBeenCalledTimes(turns);
    stop();
    cable.set({ lastStatus: "not_installed" });
    cable.set({ lastStatus: "ready" });
    expect(onReady).toHaveBeenCalledTimes(turns);
  });
});
