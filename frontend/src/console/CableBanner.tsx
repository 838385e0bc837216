import { useEffect, useRef, useState } from "preact/hooks";
import { invokeCommand } from "../bridge/commands";
import { toEngineFailure } from "../engine/failure";
import type { PageContext } from "../state/page";
import { useStore } from "../util/store";
import { CableIcon } from "./icons";
import { INSTALL_PROBE_WAITS_MS, detectVbCable } from "./vbcable";

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Shown while the virtual cable is not installed, until dismissed for this session. */
export function CableBanner({ ctx }: { ctx: PageContext }) {
  // the last answer and the dismissal last for the page's life, across view changes
  const { lastStatus: status, dismissed } = useStore(ctx.cable);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const probe = async () => {
    const answer = await detectVbCable();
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
      await invokeCommand("install_vbcable");
      // the installer runs on its own: look again at 3, 8, 16 and 30 s after launch
      for (const ms of INSTALL_PROBE_WAITS_MS) {
        await wait(ms);
        if ((await probe()) !== "not_installed") break;
      }
    } catch (err) {
      if (live.current) setError(toEngineFailure(err).message);
    } finally {
      if (live.current) setInstalling(false);
    }
  }

  if (dismissed || status !== "not_installed") return null;
  return (
    <section class="qm-cable-banner" aria-label="Virtual audio device">
      <span class="qm-cable-icon">
        <CableIcon />
      </span>
      <div class="qm-cable-text">
        <strong>Virtual audio device not detected</strong>
        <span>
          Velmorra needs VB-Cable (by VB-Audio Software) to route transformed audio into Discord, Steam, and OBS. One
          click installs it.
        </span>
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
