import type { StoreLike } from "../util/store";

export type ReportSource = "engine" | "recovery" | "javascript";

export interface ErrorReport {
  source: ReportSource;
  title: string;
  message: string;
  context?: Record<string, unknown>;
  timestamp?: number;
  /** A plain sentence for the user, shown above the technical details in place of the usual advice. */
  plain?: string;
  /** False when trying again cannot help (no "Try again"); engine reports are retryable otherwise. */
  retryable?: boolean;
}

const SECRET_PATTERNS: ReadonlyArray<[RegExp, string]> = [
  [/(Bearer\s+)[^\s"',;]+/gi, "$1[redacted]"],
  [/("?(?:access_?token|refresh_?token|password|authorization)"?\s*[:=]\s*)("[^"]*"|[^\s,;}]+)/gi, "$1[redacted]"],
  [/\beyJ[\w-]+\.[\w-]+\.[\w-]*/g, "[redacted]"],
];

/** Cuts tokens, passwords and authorisation headers out of a text before it is shown, copied or logged. */
export function redactSecrets(text: string): string {
  return SECRET_PATTERNS.reduce((t, [pattern, replacement]) => t.replace(pattern, replacement), text);
}

/** The report text the user copies; lines that would be empty are left out. */
export function reportText(report: ErrorReport, userAgent: string): string {
  const when = new Date(report.timestamp ?? Date.now()).toISOString();
  const context = Object.entries(report.context ?? {}).filter(([, v]) => v !== null && v !== undefined && v !== "");
  const lines = [
    "Velmorra error report",
    "=====================",
    `Source:    ${report.source}`,
    `When:      ${when}`,
    `User-Agent: ${userAgent}`,
  ];
  if (context.length > 0) {
    lines.push("Context:");
    for (const [name, value] of context)
      lines.push(`  ${name}: ${redactSecrets(typeof value === "string" ? value : JSON.stringify(value))}`);
  }
  lines.push("Message:", redactSecrets(report.message));
  return lines.filter((l) => l !== "").join("\n");
}

/** An error as "<name>: <message>" with its stack on the next line. */
export function describeError(err: Error): string {
  const head = `${err.name}: ${err.message}`;
  return err.stack ? `${head}\n${err.stack}` : head;
}

export function describeRejection(reason: unknown): string {
  if (reason instanceof Error) return describeError(reason);
  if (typeof reason === "string") return reason;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** The one report shown at a time (the page store's reports slice). */
export interface ReportsState {
  current: ErrorReport | null;
}

/** A new report replaces the shown one (the replaced one goes to the console). */
export function raiseReport(reports: StoreLike<ReportsState>, report: ErrorReport): void {
  const previous = reports.get().current;
  if (previous) console.warn("[Velmorra] error report replaced:", previous.title, redactSecrets(previous.message));
  reports.set({
    current: { ...report, message: redactSecrets(report.message), timestamp: report.timestamp ?? Date.now() },
  });
}

export function dismissReport(reports: StoreLike<ReportsState>): void {
  reports.set({ current: null });
}
