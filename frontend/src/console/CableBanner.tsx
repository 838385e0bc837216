import { useEffect, useRef, useState } from "preact/hooks";
import { toEngineFailure } from "../engine/failure";
import type { PageContext } from "../state/page";
import { useStore } from "../util/store";
import { CABLE_INSTALLED_TITLE, CABLE_UNTIL_RESTART_TEXT, cableInstalledText, cableTexts } from "./cableTexts";
import { CableIcon } from "./icons";
import { INSTALL_PROBE_WAITS_MS, detectVbCable, installVbCable, type VbCableStatus } from "./vbcable";

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Shown while the virtual cable is not installed, until dismissed for this
 * session. Once its Install finds the cable it says so in the same place
 * (no jump of the page) until closed.
 */
export function CableBanner({ ctx }: { ctx: PageContext }) {
  // the last answer and the dismissal last for the page's life, across view changes
  const { lastStatus: status, dismissed, lastsUntilRestart } = useStore(ctx.cable);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // what the probe found after this banner's Install, until closed
  const [installed, setInstalled] = useState<VbCableStatus["status"] | null>(null);
  // the banner's height when Install found the cable: the confirmation keeps at least that
  const section = useRef<HTMLElement>(null);
  const [height, setHeight] = useState(0);
  const live = useRef(true);

  const probe = async () => {
    const answer = await detectVbCable();
    // before the slice changes, so the banner turns into its confirmation in one step
    if (answer.status === "not_installed") setInstalled(null);
    ctx.cable.set({ lastStatus: answer.status });
    return answer.status;
  };

  useEffect(() => {
    live.current = true;
    void probe();
    const onFocus = () => void probe();
    window.addEventListener("focus", onFocus);
    return () => {
      live.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, []);

  async function install() {
    setError(null);
    setInstalling(true);
    try {
      const { lastsUntilRestart } = await installVbCable();
      ctx.cable.set({ lastsUntilRestart });
      // the installer runs on its own: look again at 3, 8, 16 and 30 s after launch
      for (const ms of INSTALL_PROBE_WAITS_MS) {
        await wait(ms);
        const found = await detectVbCable();
        if (found.status !== "not_installed" && live.current) {
          setHeight(section.current?.offsetHeight ?? 0);
          setInstalled(found.status);
        }
        ctx.cable.set({ lastStatus: found.status });
        if (found.status !== "not_installed") break;
      }
    } catch (err) {
      if (live.current) setError(toEngineFailure(err).message);
    } finally {
      if (live.current) setInstalling(false);
    }
  }

  if (installed !== null && status !== "not_installed") {
    return (
      <section
        class="qm-cable-banner is-installed"
        aria-label="Virtual audio device"
        style={height > 0 ? { minHeight: `${height}px` } : undefined}
      >
        <span class="qm-cable-icon">
          <CableIcon />
        </span>
        <div class="qm-cable-text" role="status">
          <strong>{CABLE_INSTALLED_TITLE}</strong>
          <span>{cableInstalledText(installed)}</span>
          {lastsUntilRestart && <span class="qm-cable-note">{CABLE_UNTIL_RESTART_TEXT}</span>}
        </div>
        <button type="button" class="qm-icon-btn" title="Close" aria-label="Close" onClick={() => setInstalled(null)}>
          ×
        </button>
      </section>
    );
  }
  if (dismissed || status !== "not_installed") return null;
  return (
    <section class="qm-cable-banner" aria-label="Virtual audio device" ref={section}>
      <span class="qm-cable-icon">
        <CableIcon />
      </span>
      <div class="qm-cable-text">
        <strong>Virtual audio device not detected</strong>
        <span>{cableTexts().banner}</span>
        {error !== null && (
          <span class="qm-cable-error" role="alert">
            {error}
          </span>
        )}
      </div>
      <button type="button" class="qm-btn qm-btn-accent" disabled={installing} onClick={() => void install()}>
        {installing ? "Installing…" : "Install"}
      </button>
      <button
        type="button"
        class="qm-icon-btn"
        title="Dismiss for this session"
        aria-label="Dismiss for this session"
        onClick={() => ctx.cable.set({ dismissed: true })}
      >
        ×
      </button>
    </section>
  );
}
