import type { PageContext } from "../state/page";
import { StudioView } from "../studio/StudioView";

/** Vodizi Zaduv: text to speech in a chosen voice, and the stored clips. */
export function ClipsView({ ctx }: { ctx: PageContext }) {
  return <StudioView ctx={ctx} />;
}
