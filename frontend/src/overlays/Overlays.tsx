import { SignInDialog } from "../account/SignInDialog";
import type { PageContext } from "../state/page";
import { DownloadPanel } from "../premium/DownloadPanel";
import { ErrorReportDialog } from "../reports/ErrorReportDialog";
import { SetupDialog } from "../setup/SetupDialog";
import { WelcomeTour } from "../tour/WelcomeTour";
import { useStore } from "../util/store";
import { VoiceNotice } from "./VoiceNotice";
import "../styles/frame.css";

/** What floats over every view: the starter set-up, the sign-in dialog, the welcome tour, the error report and the premium downloads. */
export function Overlays({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);
  return (
    <>
      <SetupDialog setup={ctx.setup} />
      {ui.signInMode && (
        <SignInDialog
          client={ctx.account}
          initialMode={ui.signInMode}
          onClose={() => ctx.ui.set({ signInMode: null })}
          lastEmail={ui.signInEmail}
          onEmailTyped={(signInEmail) => ctx.ui.set({ signInEmail })}
        />
      )}
      <WelcomeTour ctx={ctx} />
      <ErrorReportDialog ctx={ctx} />
      <DownloadPanel ctx={ctx} />
      <VoiceNotice ctx={ctx} />
    </>
  );
}
