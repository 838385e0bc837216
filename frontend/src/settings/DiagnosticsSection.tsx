import { useEffect, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { loadClipboard, loadPath } from "../bridge/facilities";
import { insideShell } from "../bridge/shell";
import { useStore } from "../util/store";
import { COPIED_MS, Row } from "./controls";
import { copyWithFallback, diagnosticText } from "./diagnostics";

async function copy(text: string): Promise<boolean> {
  return copyWithFallback(text, async (t) => (await loadClipboard()).copyText(t));
}

function useCopied(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  return [copied, () => setCopied(true)];
}

export function DiagnosticsSection({ ctx }: { ctx: PageContext }) {
  const devices = useStore(ctx.devices.store);
  const [logsPath, setLogsPath] = useState<string | null>(null);
  const [pathCopied, markPathCopied] = useCopied();
  const [infoCopied, markInfoCopied] = useCopied();
  const shell = insideShell();

  useEffect(() => {
    let live = true;
    loadPath()
      .then((m) => m.appLogDir())
      .then((p) => live && setLogsPath(p))
      .catch((err) => console.warn("[velmorra] log folder unavailable:", err));
    return () => {
      live = false;
    };
  }, []);

  async function copyInfo() {
    const label = (id: string) => devices.devices.find((d) => d.id === id)?.label ?? null;
    const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
    const text = diagnosticText({
      platform: nav.userAgentData?.platform || navigator.platform || "unknown",
      userAgent: navigator.userAgent,
      inputLabel: label(devices.inputId),
      inputId: devices.inputId,
      outputLabel: label(devices.outputId),
      outputId: devices.outputId,
      devicesVersion: devices.version,
      logsPath,
      now: new Date(),
    });
    if (await copy(text)) markInfoCopied();
  }

  return (
    <>
      <Row
        title="Logs folder"
        class="qm-set-row-wide"
        hint={
          shell ? (
            <span class="qm-mono" data-testid="logs-path">
              {logsPath ?? "…"}
            </span>
          ) : (
            "The logs folder is only available in the desktop app."
          )
        }
      >
        <button
          type="button"
          class="qm-btn qm-btn-ghost"
          disabled={logsPath === null}
          onClick={() => void (logsPath !== null && copy(logsPath).then((ok) => ok && markPathCopied()))}
        >
          {pathCopied ? "Copied!" : "Copy path"}
        </button>
      </Row>
      <Row
        title="Diagnostic info"
        hint="Includes app version, platform, selected devices, log path, and timestamp. Paste this into bug reports so we can reproduce your environment."
      >
        <button type="button" class="qm-btn qm-btn-ghost" onClick={() => void copyInfo()}>
          {infoCopied ? "Copied!" : "Copy to clipboard"}
        </button>
      </Row>
    </>
  );
}
