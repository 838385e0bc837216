import { describe, expect, it, vi } from "vitest";
import { sliceOf, Store } from "../../src/util/store";

describe("a store of slices", () => {
  it("a slice changes only itself, and its listeners hear only its own changes", () => {
    const store = new Store({ a: { n: 1, m: "x" }, b: { k: true } });
    const a = sliceOf(store, "a");
    const b = sliceOf(store, "b");
    const heardA = vi.fn();
    const heardB = vi.fn();
    const stopA = a.subscribe(heardA);
    b.subscribe(heardB);
    const before = store.get();

    a.set({ n: 2 });
    expect(store.get().a).toEqual({ n: 2, m: "x" });
    expect(store.get().b).toBe(before.b);
    expect(heardA).toHaveBeenCalledWith({ n: 2, m: "x" });
    expect(heardB).not.toHaveBeenCalled();

    b.set((s) => ({ k: !s.k }));
    expect(b.get()).toEqual({ k: false });
    expect(heardA).toHaveBeenCalledTimes(1);
    expect(heardB).toHaveBeenCalledTimes(1);

    stopA();
    a.set({ m: "y" });
    expect(heardA).toHaveBeenCalledTimes(1);
    expect(a.get()).toEqual({ n: 2, m: "y" });
  });
});
