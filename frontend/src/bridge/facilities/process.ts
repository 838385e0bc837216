import { getBridge } from "../shell";

export async function relaunch(): Promise<void> {
  const bridge = getBridge();
  if (bridge) await bridge.process.relaunch();
}
