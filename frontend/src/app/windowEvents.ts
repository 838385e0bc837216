// Events raised and heard inside the page, on its window; never sent to the native side.
export const CHUNK_SIZE_CHANGED = "velmorra:chunk-size-changed";
export const ACCELERATION_MODE_CHANGED = "velmorra:acceleration-mode-changed";
export const FAVORITES_CHANGED = "velmorra:favorites-changed";
export const HOTKEYS_CHANGED = "Velmorra:hotkeys-changed";
export const HOTKEY_CAPTURE = "Velmorra:hotkey-capture";
/** Raised once the starter set-up dialog has closed or been minimised. */
export const SETUP_FINISHED = "velmorra:setup-finished";

export function raise(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Adds a window listener and answers the function that removes it. */
export function hear<T>(name: string, handler: (detail: T) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<T>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
