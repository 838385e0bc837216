import { getBridge } from "./shell";

// Native events the page hears and the one it sends.
export const EVENT_READY = "qm-ready";
export const EVENT_ENGINE_RECOVERED = "qm-engine-recovered";
export const EVENT_SWAP_COMPLETE = "qm-engine-swap-complete";
export const EVENT_DOWNLOAD_PROGRESS = "qm-voice-download-progress";
/** The device list (as refresh_audio_devices answers it) after the audio server's devices changed. */
export const EVENT_DEVICES_CHANGED = "qm-devices-changed";
export const EVENT_CLIP_PROGRESS = "studio:clip-progress";
export const EVENT_CLIP_DONE = "studio:clip-done";
export const EVENT_CLIP_FAILED = "studio:clip-failed";

/**
 * Listens to a native event. Outside the shell nothing is heard and the
 * returned stop function does nothing.
 */
export async function listenEvent<T>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = getBridge();
  if (!bridge) return () => {};
  return bridge.listen(name, (payload) => handler(payload as T));
}

/** Sends an event to the native side; never throws, outside the shell does nothing. */
export function emitEvent(name: string, payload?: unknown): void {
  const bridge = getBridge();
  if (!bridge) return;
  try {
    void Promise.resolve(bridge.emit(name, payload)).catch(() => {});
  } catch {
    // A failure to emit is not the page's concern: the shell shows the window after its own time-out.
  }
}
