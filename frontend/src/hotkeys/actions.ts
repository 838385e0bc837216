import type { PageContext } from "../state/page";
import { devicesOf } from "../app/devices";
import { selectIfUsable } from "../voices/operations";
import { voiceIdOf } from "./bindings";
import type { HotkeyPhase } from "./registration";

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

async function toggleListen(ctx: PageContext) {
  const monitoring = ctx.engine.store.get().routingStatus?.monitoringDeviceId ?? null;
  let target: string | null = null;
  if (monitoring === null) {
    const { devices, outputId } = ctx.devices.store.get();
    target = devicesOf(devices, "output").find((d) => d.id !== outputId)?.id ?? null;
    if (target === null) return;
  }
  try {
    await ctx.engine.service.setMonitoringDevice(target);
  } catch (err) {
    console.warn("[quorvane] listen-in hotkey failed:", err);
  }
  await ctx.devices.refreshRoutingStatus();
}
