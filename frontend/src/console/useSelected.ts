import { useEffect, useState } from "preact/hooks";
import type { StoreLike } from "../util/store";

/**
 * Re-renders the caller only when the picked value changes (by identity), so a
 * view does not redraw for every meter and latency frame of the engine store.
 */
export function useSelected<T extends object, V>(store: StoreLike<T>, pick: (value: T) => V): V {
  const [value, setValue] = useState(() => pick(store.get()));
  useEffect(() => {
    setValue(() => pick(store.get()));
    return store.subscribe((s) => {
      const next = pick(s);
      setValue((prev) => (Object.is(prev, next) ? prev : next));
    });
  }, [store]);
  return value;
}
