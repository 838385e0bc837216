import type { PageContext } from "../state/page";
import { devicesOf } from "../app/devices";
import { listenInCandidate } from "../console/listenIn";
import { selectIfUsable } from "../voices/operations";
import { voiceIdOf } from "./bindings";
import type { HotkeyPhase } from "./registration";

const NO_LISTEN_DEVICE = "No listen-in device available";

/** Runs a hotkey's action; only push-to-talk acts on release. */
export function runHotkeyAction(ctx: PageContext, actionId: string, phase: HotkeyPhase): void {
  const engine = ctx.engine;
  switch (actionId) {
    case "ptt.hold":
      engine.store.set({ pttHeld: phase === "pressed" });
      // not awaited, not caught: a failure surfaces as a background-task report
      void engine.service.setPttKeyHeld(phase === "pressed");
      return;
    case "engine.toggle":
      void engine.toggle();
      return;
    case "mute.toggle":
      engine.setMuted(!engine.store.get().muted);
      return;
    case "listen.toggle":
      void toggleListen(ctx);
      return;
  }
  const voiceId = voiceIdOf(actionId);
  if (voiceId !== null) {
    void selectIfUsable(ctx, voiceId);
    return;
  }
  console.warn(`[Velmorra] unhandled hotkey action: ${actionId}`);
}

/**
 * Listen In from its hotkey, as its button does it: the same device, counted
 * as busy, a failure shown as the engine's error; a press with no device to
 * listen on says so there too.
 */
async function toggleListen(ctx: PageContext) {
  const on = !!ctx.engine.store.get().routingStatus?.monitoringDeviceId;
  const { devices, outputId } = ctx.devices.store.get();
  const target = on ? null : (listenInCandidate(devicesOf(devices, "output"), outputId)?.id ?? null);
  const result = await ctx.engine.run(() =>
    !on && target === null
      ? Promise.reject(new Error(NO_LISTEN_DEVICE))
      : ctx.engine.service.setMonitoringDevice(target),
  );
  if (result.ok) await ctx.devices.refreshRoutingStatus();
  else console.warn("[quorvane] listen-in hotkey failed:", result.message);
}
