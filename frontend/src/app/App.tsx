import { useEffect } from "preact/hooks";
import { Header } from "../components/Header";
import { warmCovers } from "../components/coverArt";
import { useStore } from "../util/store";
import { VIEWS } from "../views";
import type { PageContext } from "./context";
import { registerVoicesAtStartup } from "../voices/registration";
import { pushTuning } from "./startup";
import { readEngineInfo } from "./engineInfo";
import { Overlays } from "../overlays/Overlays";
import { startFrameServices } from "../overlays/services";
import { UpdateBanner } from "../updater/UpdateBanner";
import { startVoiceDownloads } from "../setup/start";

/** The page frame: header bar and the active view, which fills the rest and scrolls. */
export function App({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);

  // Start-up work, once the application has mounted; none waits for another.
  useEffect(() => {
    const disconnect = ctx.connect();
    pushTuning(ctx.engine.service);
    void ctx.devices.init();
    void readEngineInfo().then((engineInfo) => ctx.ui.set({ engineInfo }));
    void ctx.refreshRunnable();
    void registerVoicesAtStartup(ctx.engine, ctx.ui.get().library, ctx.refreshRunnable);
    const stopFrame = startFrameServices(ctx);
    const stopVoiceDownloads = startVoiceDownloads(ctx);
    return () => {
      stopVoiceDownloads();
      stopFrame();
      disconnect();
    };
  }, [ctx]);

  useEffect(() => warmCovers([...ui.library, ...ui.premiumVoices].map((v) => v.id)), [ui.library, ui.premiumVoices]);

  const View = VIEWS[ui.view];
  return (
    <div class="qm-app-shell">
      <UpdateBanner />
      <Header ctx={ctx} />
      <div class="qm-view-scroll">
        <View ctx={ctx} />
      </div>
      <Overlays ctx={ctx} />
    </div>
  );
}
