import type { PageContext } from "../app/context";
import { invokeCommand } from "../bridge/commands";
import { insideShell } from "../bridge/shell";
import { startPremium } from "../premium/premium";
import { startSetup } from "./setup";

/**
 * The voice downloads of a page load: the starter set-up (only inside the shell:
 * the preview has no catalog to read and shows no dialog) and the premium voices.
 */
export function startVoiceDownloads(ctx: PageContext): () => void {
  const stopSetup = insideShell()
    ? startSetup({
        invoke: (cmd, args) => invokeCommand(cmd, args),
        registerLocalVoicemod: (id, pitch, rate, volume) => ctx.engine.service.registerLocalVoicemod(id, pitch, rate, volume),
        refreshRunnable: () => ctx.refreshRunnable(),
      })
    : () => {};
  const stopPremium = startPremium(ctx);
  return () => {
    stopPremium();
    stopSetup();
  };
}
