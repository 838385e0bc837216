/**
 * The page bridge: the one object through which the page reaches the desktop shell.
 *
 * The shell injects it before any page script runs, as `window.__VELMORRA_BRIDGE__`.
 * Its presence is how the page knows it runs inside the shell; without it the
 * engine is answered by the preview engine and every shell facility is skipped
 * or fails softly. Every method returns a promise; nothing throws synchronously.
 *
 * Commands and events
 *   invoke(cmd, args?)                 -> Promise<unknown>
 *       Runs a named command with a JSON object of camelCase arguments (`{}` when
 *       none). Resolves with the command's JSON answer (null when it has none);
 *       rejects with the command's error text (one string). A name that is not a
 *       command rejects with "Command <name> not found".
 *   listen(event, handler)             -> Promise<() => void>
 *       Calls handler(payload) for every native event of that name, in order of
 *       arrival; the resolved function stops listening.
 *   emit(event, payload?)              -> Promise<void>
 *       Sends an event from the page to the native side ("qm-ready").
 *
 * Facilities (each may reject with a text; callers treat that as a failure)
 *   dialog.open({title?, defaultPath?, multiple?, directory?, filters?})
 *                                      -> Promise<string | string[] | null>   null: cancelled
 *   dialog.save({title?, defaultPath?, filters?}) -> Promise<string | null>    null: cancelled
 *   dialog.message(text, {title?, kind?: "info" | "warning" | "error"}) -> Promise<void>
 *       filters: [{name, extensions: ["wav", ...]}]
 *   globalShortcut.register(accelerator, handler(state: "Pressed" | "Released")) -> Promise<void>
 *   globalShortcut.unregister(accelerator) -> Promise<void>
 *   globalShortcut.unregisterAll()      -> Promise<void>
 *   globalShortcut.isRegistered(accelerator) -> Promise<boolean>
 *   opener.openUrl(url)                 -> Promise<void>   the system's default browser
 *   process.relaunch()                  -> Promise<void>
 *   process.exit(code)                  -> Promise<void>
 *   path.appLogDir()                    -> Promise<string>
 *   updater.configured                  boolean: false when this build has no update endpoint or
 *       no public key; then there is nothing to check (absent counts as configured)
 *   updater.check()                     -> Promise<UpdateInfo | null>   null: up to date
 *   updater.downloadAndInstall(onEvent) -> Promise<void>   installs the update of the last check;
 *       onEvent({event: "Started", contentLength?}), ({event: "Progress", chunkLength}), ({event: "Finished"})
 *   clipboard.writeText(text)           -> Promise<void>
 *   protection.protect(text)            -> Promise<string>
 *       Encrypts text with the user's own key (kept in the user's keyring) and
 *       answers a storable text that starts with "vmprot1:".
 *   protection.unprotect(stored)        -> Promise<string>
 *       The text protect was given; rejects when the record was altered or the key is gone.
 *       The page keeps the sign-in record this way; without the facility it never stores it.
 */

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
}

export type UpdateEvent =
  | { event: "Started"; contentLength?: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export type ShortcutState = "Pressed" | "Released";

export interface VelmorraBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  dialog: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
    save(options: SaveDialogOptions): Promise<string | null>;
    message(text: string, options?: { title?: string; kind?: "info" | "warning" | "error" }): Promise<void>;
  };
  globalShortcut: {
    register(accelerator: string, handler: (state: ShortcutState) => void): Promise<void>;
    unregister(accelerator: string): Promise<void>;
    unregisterAll(): Promise<void>;
    isRegistered(accelerator: string): Promise<boolean>;
  };
  opener: { openUrl(url: string): Promise<void> };
  process: { relaunch(): Promise<void>; exit(code: number): Promise<void> };
  path: { appLogDir(): Promise<string> };
  updater: {
    configured?: boolean;
    check(): Promise<UpdateInfo | null>;
    downloadAndInstall(onEvent: (event: UpdateEvent) => void): Promise<void>;
  };
  clipboard: { writeText(text: string): Promise<void> };
  protection?: { protect(text: string): Promise<string>; unprotect(stored: string): Promise<string> };
}

export const BRIDGE_GLOBAL = "__VELMORRA_BRIDGE__";

declare global {
  interface Window {
    __VELMORRA_BRIDGE__?: VelmorraBridge;
  }
}

/** The shell's bridge, or null when the page runs in an ordinary browser. */
export function getBridge(): VelmorraBridge | null {
  if (typeof window === "undefined") return null;
  const bridge = window[BRIDGE_GLOBAL];
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

export function insideShell(): boolean {
  return getBridge() !== null;
}
