import { useLayoutEffect, useRef } from "preact/hooks";

export interface DismissHandlers {
  /** An Escape key press anywhere in the window. */
  onEscape?: (e: KeyboardEvent) => void;
  /** Any pointer press in the window; the caller tells inside from outside. */
  onPress?: (e: PointerEvent) => void;
}

/**
 * Listens for the presses that close an open menu, panel or dialog while
 * `active`. Attached in a layout effect, so the listeners are in place in the
 * same task that drew the opened thing (a plain effect waits for the next
 * paint, and a key pressed before it would slip past). The handlers are read
 * through a ref, so each press sees the latest render's state.
 */
export function useDismiss(active: boolean, handlers: DismissHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current.onEscape?.(e);
    };
    const onPress = (e: PointerEvent) => latest.current.onPress?.(e);
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onPress);
    };
  }, [active]);
}
