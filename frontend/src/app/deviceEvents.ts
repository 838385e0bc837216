import { EVENT_DEVICES_CHANGED, listenEvent } from "../bridge/events";
import { detectVbCable } from "../console/vbcable";
import { listenInStoppedText } from "../engine/failure";
import type { AudioDeviceInfo } from "../engine/types";
import type { PageContext } from "../state/page";

/**
 * Follows the engine's device events: the pickers take the new list, the
 * virtual cable is probed again at once (so its banner comes back the moment
 * the cable goes, even if it was dismissed while the cable was there), and a
 * Listen In device that left is said so (the engine has ended Listen In).
 * Answers the function that stops listening.
 */
export function connectDeviceEvents(ctx: PageContext): () => void {
  let stop: (() => void) | null = null;
  let closed = false;
  // one list at a time, in the order the engine sent them
  let queue: Promise<void> = Promise.resolve();

  async function take(devices: AudioDeviceInfo[]) {
    const listening = ctx.engine.store.get().routingStatus?.monitoringDeviceId ?? null;
    await ctx.devices.follow(devices);
    if (listening !== null && !devices.some((d) => d.id === listening)) {
      const text = listenInStoppedText(ctx.devices.known(listening)?.label ?? null, listening);
      ctx.ui.set((s) => ({ voiceNotice: { serial: (s.voiceNotice?.serial ?? 0) + 1, text } }));
    }
    const before = ctx.cable.get().lastStatus;
    const { status } = await detectVbCable();
    ctx.cable.set(
      status === "not_installed" && before === "ready"
        ? { lastStatus: status, dismissed: false }
        : { lastStatus: status },
    );
  }

  void listenEvent<AudioDeviceInfo[]>(EVENT_DEVICES_CHANGED, (devices) => {
    queue = queue
      .then(() => take(Array.isArray(devices) ? devices : []))
      .catch((err) => {
        console.warn("[quorvane] device change not taken:", err);
      });
  })
    .then((unlisten) => (closed ? unlisten() : (stop = unlisten)))
    .catch((err) => console.warn("[quorvane] cannot listen for device changes:", err));

  return () => {
    closed = true;
    stop?.();
  };
}
