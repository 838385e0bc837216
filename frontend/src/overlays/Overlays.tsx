import { getAccountClient } from "../account";
import { SignInDialog } from "../account/SignInDialog";
import type { PageContext } from "../app/context";
import { ErrorReportDialog } from "../reports/ErrorReportDialog";
import { WelcomeTour } from "../tour/WelcomeTour";
import { useStore } from "../util/store";
import "../styles/frame.css";

/** What floats over every view: the sign-in dialog, the welcome tour and the error report. */
export function Overlays({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);
  return (
    <>
      {ui.signInMode && (
        <SignInDialog client={getAccountClient()} initialMode={ui.signInMode} onClose={() => ctx.ui.set({ signInMode: null })} />
      )}
      <WelcomeTour />
      <ErrorReportDialog ctx={ctx} />
    </>
  );
}
