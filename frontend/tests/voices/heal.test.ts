import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPageContext } from "../../src/app/context";
import type { EngineService } from "../../src/engine/service";
import { KEYS } from "../../src/storage/storage";
import { connectLibrary } from "../../src/voices/operations";
import { startupRegistration } from "../../src/voices/registration";

beforeEach(() => {
  localStorage.clear();
  startupRegistration.set({ done: false });
});
afterEach(() => startupRegistration.set({ done: false }));

function setup(setVoiceMod: (id: string | null) => Promise<void>) {
  localStorage.setItem(KEYS.selectedMod, '"mika"');
  const service = { setVoiceMod: vi.fn(setVoiceMod) } as unknown as EngineService;
  const ctx = createPageContext(service);
  const stop = connectLibrary(ctx);
  return { ctx, service, stop };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("heal check", () => {
  it("waits for the runnable set and start-up registration, then clears a selection the engine cannot run", async () => {
    const { ctx, service, stop } = setup(async () => undefined);
    ctx.ui.set({ runnableIds: ["vex"] });
    await settle();
    expect(service.setVoiceMod).not.toHaveBeenCalled();
    startupRegistration.set({ done: true });
    await settle();
    expect(service.setVoiceMod).toHaveBeenCalledWith(null);
    expect(ctx.engine.store.get().selectedModId).toBeNull();
    expect(localStorage.getItem(KEYS.selectedMod)).toBe("null");
    stop();
  });

  it("a runnable, enabled selection stays; a failed clear is not repeated until what it checks changes", async () => {
    const { ctx, service, stop } = setup(() => Promise.reject("engine busy"));
    startupRegistration.set({ done: true });
    ctx.ui.set({ runnableIds: ["mika"] });
    await settle();
    expect(service.setVoiceMod).not.toHaveBeenCalled();

    ctx.ui.set({ runnableIds: [] });
    await settle();
    expect(service.setVoiceMod).toHaveBeenCalledTimes(1);
    expect(ctx.engine.store.get().selectedModId).toBe("mika");
    ctx.ui.set({ voicePickerOpen: true });
    ctx.ui.set({ voicePickerOpen: false });
    await settle();
    expect(service.setVoiceMod).toHaveBeenCalledTimes(1);

    const disabled = ctx.ui.get().library.map((v) => (v.id === "mika" ? { ...v, enabled: false } : v));
    ctx.ui.set({ library: disabled, runnableIds: ["mika"] });
    await settle();
    expect(service.setVoiceMod).toHaveBeenCalledTimes(2);
    stop();
  });
});
