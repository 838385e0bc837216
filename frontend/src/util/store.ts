import { useEffect, useState } from "preact/hooks";

/** What a view or service needs of a store: read, change, hear changes. */
export interface StoreLike<T extends object> {
  get(): T;
  set(patch: Partial<T> | ((current: T) => Partial<T>)): void;
  subscribe(listener: (value: T) => void): () => void;
}

/** A small observable record; the page's one store holds its state as slices of one. */
export class Store<T extends object> implements StoreLike<T> {
  private value: T;
  private readonly listeners = new Set<(value: T) => void>();

  constructor(initial: T) {
    this.value = initial;
  }

  get(): T {
    return this.value;
  }

  set(patch: Partial<T> | ((current: T) => Partial<T>)): void {
    const change = typeof patch === "function" ? patch(this.value) : patch;
    this.value = { ...this.value, ...change };
    for (const listener of [...this.listeners]) listener(this.value);
  }

  subscribe(listener: (value: T) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

type Slices<S> = { [K in keyof S]: S[K] extends object ? S[K] : never };

/**
 * One slice of a store of slices, as a store of its own: a change replaces the
 * slice (the others keep their identity) and its listeners hear only changes
 * of that slice.
 */
export function sliceOf<S extends Slices<S>, K extends keyof S>(store: Store<S>, key: K): StoreLike<S[K]> {
  return {
    get: () => store.get()[key],
    set(patch) {
      store.set((s) => {
        const current = s[key];
        const change = typeof patch === "function" ? patch(current) : patch;
        return { [key]: { ...current, ...change } } as unknown as Partial<S>;
      });
    },
    subscribe(listener) {
      let last = store.get()[key];
      return store.subscribe((s) => {
        if (s[key] === last) return;
        last = s[key];
        listener(last);
      });
    },
  };
}

/** Re-renders the calling component whenever the store changes. */
export function useStore<T extends object>(store: StoreLike<T>): T {
  const [value, setValue] = useState(store.get());
  useEffect(() => {
    setValue(store.get());
    return store.subscribe(setValue);
  }, [store]);
  return value;
}
