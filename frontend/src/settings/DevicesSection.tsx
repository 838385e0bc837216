import { useEffect, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { devicesOf } from "../app/devices";
import { loadOpener } from "../bridge/facilities";
import { VBCABLE_INFO_URL } from "../config";
import { CABLE_UNTIL_RESTART_TEXT, cableTexts } from "../console/cableTexts";
import { detectVbCable, INSTALL_PROBE_WAITS_MS, installVbCable, type VbCableStatus } from "../console/vbcable";
import { rejectionText } from "../engine/failure";
import { useStore } from "../util/store";
import { DevicePicker } from "./DevicePicker";
import { Row } from "./controls";

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The cable's state and its (re)install; the probe's answers go to the page's cable slice, as the banner's do. */
function CableRow({ ctx }: { ctx: PageContext }) {
  const { lastStatus: status, lastsUntilRestart } = useStore(ctx.cable);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const probe = () => void detectVbCable().then((s) => ctx.cable.set({ lastStatus: s.status }));
    probe();
    window.addEventListener("focus", probe);
    return () => window.removeEventListener("focus", probe);
  }, []);

  async function install() {
    setError(null);
    setWorking(true);
    try {
      const installed = await installVbCable();
      ctx.cable.set({ lastsUntilRestart: installed.lastsUntilRestart });
      for (const ms of INSTALL_PROBE_WAITS_MS) {
        await wait(ms);
        const s = await detectVbCable();
        ctx.cable.set({ lastStatus: s.status });
        if (s.status !== "not_installed") break;
      }
    } catch (err) {
      setError(rejectionText(err));
    } finally {
      setWorking(false);
    }
  }

  if (status === null) return <Row title="Virtual audio device" hint="Checking…" />;
  const texts = cableTexts();
  const t = texts.row[status as VbCableStatus["status"]] ?? texts.row.not_installed;
  return (
    <div class="qm-set-row qm-cable-row">
      <div class="qm-set-row-text">
        <span class="qm-set-row-title">
          Virtual audio device <span class={`qm-status-pill is-${status}`}>{t.status}</span>
        </span>
        <span class="qm-set-row-hint">{t.text}</span>
        {status === "ready" && lastsUntilRestart && <span class="qm-set-row-hint">{CABLE_UNTIL_RESTART_TEXT}</span>}
        {error && (
          <p class="qm-inline-error" role="alert">
            {error}
          </p>
        )}
        {texts.fromMaker && (
          <button
            type="button"
            class="qm-link"
            onClick={() =>
              void loadOpener()
                .then((m) => m.openUrl(VBCABLE_INFO_URL))
                .catch(() => {})
            }
          >
            Provided by VB-Audio Software
          </button>
        )}
      </div>
      <div class="qm-set-row-control">
        <button type="button" class="qm-btn qm-btn-ghost" disabled={working} onClick={() => void install()}>
          {working ? "Working…" : t.button}
        </button>
      </div>
    </div>
  );
}

export function DevicesSection({ ctx }: { ctx: PageContext }) {
  const d = useStore(ctx.devices.store);
  return (
    <>
      <CableRow ctx={ctx} />
      <Row
        title="Input (microphone)"
        hint="The device Velmorra listens to. Pick your real mic — not a virtual cable's output."
        class="qm-set-row-wide"
      >
        <DevicePicker
          label="Input (microphone)"
          devices={devicesOf(d.devices, "input")}
          storedId={d.inputId}
          emptyText="No input devices detected."
          onPick={(id) => ctx.devices.chooseInput(id)}
        />
      </Row>
      <Row
        title="Output (virtual cable)"
        class="qm-set-row-wide"
        hint="Where Velmorra sends the converted voice. Other apps see this device as your microphone — pick a virtual cable input (e.g. VB-CABLE Input, Voicemeeter Input)."
      >
        <DevicePicker
          label="Output (virtual cable)"
          devices={devicesOf(d.devices, "output")}
          storedId={d.outputId}
          emptyText="No output devices detected."
          onPick={(id) => ctx.devices.chooseOutput(id)}
        />
      </Row>
      {d.changeError !== null && (
        <p class="qm-inline-error qm-device-change-error" role="alert">
          {d.changeError}
        </p>
      )}
    </>
  );
}
