import { APP_VERSION } from "../config";

export interface DiagnosticFacts {
  platform: string;
  userAgent: string;
  inputLabel: string | null;
  inputId: string;
  outputLabel: string | null;
  outputId: string;
  devicesVersion: number;
  logsPath: string | null;
  now: Date;
}

/** The eight lines the user pastes into a bug report. */
export function diagnosticText(f: DiagnosticFacts): string {
  return [
    `Velmorra ${APP_VERSION}`,
    `Platform: ${f.platform || "unknown"}`,
    `User-Agent: ${f.userAgent}`,
    `Input device: ${f.inputLabel ?? "(none)"} [${f.inputId}]`,
    `Output device: ${f.outputLabel ?? "(none)"} [${f.outputId}]`,
    `Devices catalog version: ${f.devicesVersion}`,
    `Logs path: ${f.logsPath ?? "(unavailable)"}`,
    `Generated: ${f.now.toISOString()}`,
  ].join("\n");
}

/** Copies through the clipboard facility, else through a hidden text field. */
export async function copyWithFallback(text: string, copy: (text: string) => Promise<void>): Promise<boolean> {
  try {
    await copy(text);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("readonly", "");
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.appendChild(field);
    field.select();
    let ok: boolean;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    field.remove();
    return ok;
  }
}
