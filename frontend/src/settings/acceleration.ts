export type AccelerationInfo =
  { kind: "unavailable" } | { kind: "notDetected" } | { kind: "detected"; providers: string[]; label: string };

export const ACCELERATION_CHOICES: ReadonlyArray<{ mode: number; label: string }> = [
  { mode: 0, label: "Auto (recommended)" },
  { mode: 1, label: "DirectML (force GPU)" },
  { mode: 2, label: "CPU only" },
];

/** The choices offered: DirectML only where it exists (or when it is the stored choice, so the control never lies). */
export function accelerationChoices(directMl: boolean, mode: number): ReadonlyArray<{ mode: number; label: string }> {
  return ACCELERATION_CHOICES.filter((c) => c.mode !== 1 || directMl || mode === 1);
}

/** The answer of get_acceleration_info: the provider list the voice-conversion sidecar last reported. */
export function parseAccelerationInfo(answer: unknown): AccelerationInfo {
  if (typeof answer !== "string") return { kind: "notDetected" };
  const providers = answer
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (providers.length === 0) return { kind: "notDetected" };
  const label = providers.includes("DmlExecutionProvider")
    ? "DirectML"
    : providers.includes("CUDAExecutionProvider")
      ? "CUDA"
      : "CPU (no GPU acceleration)";
  return { kind: "detected", providers, label };
}

/** The status line under the acceleration choice. */
export function accelerationStatus(info: AccelerationInfo | null, mode: number, restarting: boolean): string {
  if (restarting) return "Restarting engine…";
  if (info === null) return "Checking current backend…";
  if (info.kind === "notDetected") return "Start the engine once to detect the active backend";
  if (info.kind === "unavailable") return "Backend status unavailable in this environment";
  const matches =
    mode === 0 || (mode === 1 && info.label === "DirectML") || (mode === 2 && info.label.startsWith("CPU"));
  return matches ? `Currently using ${info.label}` : `Last session used ${info.label}`;
}

export function accelerationNote(mode: number, restarting: boolean, directMl = true): string | null {
  if (restarting) return null;
  if (mode === 2)
    return `CPU mode adds noticeable latency on AI character voices — only use if ${directMl ? "DirectML" : "GPU acceleration"} is misbehaving.`;
  if (mode === 1) return "Forces DirectML even if Auto would pick something else.";
  return null;
}
