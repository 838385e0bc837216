import { getBridge, type UpdateEvent, type UpdateInfo } from "../shell";

/** Asks the shell's updater; outside the shell there is never an update. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const bridge = getBridge();
  return bridge ? bridge.updater.check() : null;
}

export async function downloadAndInstall(onEvent: (event: UpdateEvent) => void): Promise<void> {
  const bridge = getBridge();
  if (bridge) await bridge.updater.downloadAndInstall(onEvent);
}
