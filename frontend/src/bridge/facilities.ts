// The shell's facilities, each loaded on first use so the first render does not wait for them.
export const loadDialog = () => import("./facilities/dialog");
export const loadShortcuts = () => import("./facilities/shortcuts");
export const loadOpener = () => import("./facilities/opener");
export const loadProcess = () => import("./facilities/process");
export const loadPath = () => import("./facilities/path");
export const loadUpdater = () => import("./facilities/updater");
export const loadClipboard = () => import("./facilities/clipboard");
