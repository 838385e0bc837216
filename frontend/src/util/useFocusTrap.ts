import type { RefObject } from "preact";
import { useLayoutEffect } from "preact/hooks";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

/** What Tab can reach inside `root`, in document order; hidden elements are skipped. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest("[hidden],[inert]") && el.getClientRects().length > 0,
  );
}

// Open modal dialogs, innermost last: only the innermost keeps Tab.
const open: object[] = [];

/**
 * Keeps Tab and Shift+Tab inside an open modal dialog: from its last control
 * Tab goes to its first and back, and focus that is outside it (the page
 * behind, or nothing) is taken in. Focus moves into the dialog when it opens
 * (onto the dialog itself when it has a tabindex, else its first control),
 * unless something inside already has it, and goes back where it was when it
 * closes. Attached in a layout effect, like useDismiss, so that a key pressed
 * right after the dialog drew is already held.
 */
export function useFocusTrap(dialog: RefObject<HTMLElement>, active = true): void {
  useLayoutEffect(() => {
    if (!active) return;
    const token = {};
    open.push(token);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = dialog.current;
    // the dialog itself (tabindex -1) takes focus, so that no button is pressed by a stray Enter
    if (root && !root.contains(document.activeElement)) {
      if (root.hasAttribute("tabindex")) root.focus();
      else focusableIn(root)[0]?.focus();
    }

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || open[open.length - 1] !== token) return;
      const box = dialog.current;
      if (!box) return;
      const items = focusableIn(box);
      const current = document.activeElement;
      if (items.length === 0) {
        e.preventDefault();
        box.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = current instanceof Node && box.contains(current);
      if (e.shiftKey && (!inside || current === first || current === box)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || current === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      open.splice(open.indexOf(token), 1);
      if (before?.isConnected) before.focus();
    };
  }, [active]);
}
