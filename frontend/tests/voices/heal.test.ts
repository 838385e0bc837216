import { beforeEach, describe, expect, it, vi } from "vitest";
import { createPageContext } from "../../src/app/context";
import type { UiState } from "../../src/state/page";
import type { EngineService } from "../../src/engine/service";
import { KEYS } from "../../src/storage/storage";
import { chooseVoice, connectLibrary } from "../../src/voices/operations";

beforeEach(() => localStorage.clear());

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
    ctx.ui.set({ startupRegistered: true });
    await settle();
    expect(service.setVoiceMod).toHaveBeenCalledWith(null);
    expect(ctx.engine.store.get().selectedModId).toBeNull();
    expect(localStorage.getItem(KEYS.selectedMod)).toBe("null");
    stop();
  });

  it("a runnable, enabled selection stays; a failed clear is not repeated until what it checks changes", async () => {
    const { ctx, service, stop } = setup(() => Promise.reject("engine busy"));
    ctx.ui.set({ startupRegistered: true });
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

describe("a running voice is never dropped for nothing", () => {
  it("the heal check waits while the engine runs and clears after it stops", async () => {
    const stopEngine = vi.fn(async () => undefined);
    const { ctx, service, stop } = setup(async () => undefined);
    Object.assign(service, { stopEngine });
    ctx.engine.setRuntimeState({ kind: "running" });
    ctx.ui.set({ startupRegistered: true });
    ctx.ui.set({ runnableIds: [] });
    await settle();
    expect(service.setVoiceMod).not.toHaveBeenCalled();
    expect(stopEngine).not.toHaveBeenCalled();
    ctx.engine.setRuntimeState({ kind: "stopped" });
    await settle();
    expect(service.setVoiceMod).toHaveBeenCalledWith(null);
    stop();
    ctx.engine.dispose();
  });

  it("clearing the selection of a running engine stops it first; a failed stop keeps the selection", async () => {
    for (const stopWorks of [true, false]) {
      localStorage.clear();
      const calls: string[] = [];
      const service = {
        stopEngine: vi.fn(() => (calls.push("stop"), stopWorks ? Promise.resolve() : Promise.reject("stuck"))),
        setVoiceMod: vi.fn((id: string | null) => (calls.push(`set ${id}`), Promise.resolve())),
      } as unknown as EngineService;
      localStorage.setItem(KEYS.selectedMod, '"vfx_robot"');
      const ctx = createPageContext(service);
      ctx.engine.setRuntimeState({ kind: "running" });
      const cleared = await chooseVoice(ctx, null);
      expect(cleared).toBe(stopWorks);
      expect(calls).toEqual(stopWorks ? ["stop", "set null"] : ["stop"]);
      expect(ctx.engine.store.get().selectedModId).toBe(stopWorks ? null : "vfx_robot");
      ctx.engine.dispose();
    }
  });
});

describe("picking a voice that cannot be used", () => {
  it("keeps the selected and running voice, sends nothing and says why", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const { ctx, service, stop } = setup(async () => undefined);
    ctx.engine.setRuntimeState({ kind: "running" });
    ctx.ui.set({ runnableIds: ["mika", "vfx_robot"] });
    const cases: Array<[string, Partial<UiState>, string | null]> = [
      ["vex", {}, "Vex can't be used yet: its voice files are not downloaded."],
      ["vfx_robot", { engineInfo: { audioServer: null, voiceConversion: true } }, null],
      [
        "reginald",
        { runnableIds: ["mika", "reginald"], engineInfo: { audioServer: null, voiceConversion: false } },
        "Reginald is not available in this build: it needs the voice-conversion program, which this build does not include.",
      ],
      ["gone", {}, "That voice is no longer installed."],
    ];
    for (const [id, patch, text] of cases) {
      ctx.ui.set({ voiceNotice: null, ...patch });
      const taken = await chooseVoice(ctx, id);
      expect(taken, id).toBe(text === null);
      expect(ctx.ui.get().voiceNotice?.text ?? null, id).toBe(text);
      if (text !== null) expect(service.setVoiceMod).not.toHaveBeenCalledWith(id);
    }
    expect(ctx.engine.store.get().selectedModId).toBe("vfx_robot");
    stop();
    ctx.engine.dispose();
  });
});
