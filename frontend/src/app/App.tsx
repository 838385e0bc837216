import { useEffect } from "preact/hooks";
import { Header } from "../components/Header";
import { Overlays } from "../overlays/Overlays";
import { UpdateBanner } from "../updater/UpdateBanner";
import { useStore } from "../util/store";
import { VIEWS } from "../views";
import type { PageContext } from "../state/page";
import { startPage } from "./startup";

/** The page frame: header bar and the active view, which fills the rest and scrolls. */
export function App({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);

  // Every service of the page, started once the application has mounted.
  useEffect(() => startPage(ctx), [ctx]);

  const View = VIEWS[ui.view];
  return (
    <div class="qm-app-shell">
      <UpdateBanner ctx={ctx} />
      <Header ctx={ctx} />
      <div class="qm-view-scroll">
        <View ctx={ctx} />
      </div>
      <Overlays ctx={ctx} />
    </div>
  );
}
