// Level meters and their gate lines: a position 0..1 stands for -60..0 dBFS.

export const SEGMENTS = 32;
export const METER_FLOOR_DB = -60;
export const SILENCE_POSITION = 0.0008;
export const PEAK_HOLD_MS = 1400;
/** The leftmost part of the bar where a press turns the gate off. */
export const GATE_OFF_ZONE = 0.05;

export const SCALE_LABELS: ReadonlyArray<{ text: string; at: number }> = [
  { text: "-60", at: 0 },
  { text: "-40", at: 33.3 },
  { text: "-20", at: 66.6 },
  { text: "-12", at: 80 },
  { text: "-6", at: 90 },
  { text: "0", at: 100 },
];

export type SegmentBand = "low" | "mid" | "high";

export function segmentBand(index: number): SegmentBand {
  if (index < SEGMENTS * 0.7) return "low";
  if (index < SEGMENTS * 0.88) return "mid";
  return "high";
}

/** A linear peak level (0..1) as a meter position. */
export function levelToPosition(level: unknown): number {
  if (typeof level !== "number" || !Number.isFinite(level) || level <= 0) return 0;
  const db = 20 * Math.log10(level);
  if (db <= METER_FLOOR_DB) return 0;
  if (db >= 0) return 1;
  return (db - METER_FLOOR_DB) / -METER_FLOOR_DB;
}

const audible = (running: boolean, p: number) => running && p > SILENCE_POSITION;

/** How many segments are lit from the left. */
export function litSegments(running: boolean, p: number): number {
  return audible(running, p) ? Math.min(SEGMENTS, Math.ceil(p * SEGMENTS)) : 0;
}

/** The segment of the current level, or null when silent. */
export function peakIndex(p: number): number | null {
  return p > SILENCE_POSITION ? Math.min(SEGMENTS - 1, Math.floor(p * SEGMENTS)) : null;
}

/** The number under a meter: "-∞" for silence, else dBFS with one decimal. */
export function meterReadout(running: boolean, p: number): string {
  return audible(running, p) ? (METER_FLOOR_DB + p * -METER_FLOOR_DB).toFixed(1) : "-∞";
}

/**
 * The held peak segment. A higher level takes the hold at once and restarts its
 * time; once the hold is older than PEAK_HOLD_MS the held segment falls by one
 * per level update, never below the current one.
 */
export class PeakHold {
  private held: number | null = null;
  private since = 0;

  constructor(private readonly now: () => number) {}

  get index(): number | null {
    return this.held;
  }

  update(p: number): number | null {
    const current = peakIndex(p);
    const t = this.now();
    if (current !== null && (this.held === null || current > this.held)) {
      this.held = current;
      this.since = t;
    } else if (this.held !== null && t - this.since >= PEAK_HOLD_MS) {
      const floor = current ?? -1;
      const next = Math.max(floor, this.held - 1);
      this.held = next < 0 ? null : next;
    }
    return this.held;
  }

  clear(): void {
    this.held = null;
  }
}

/** Where a gate value stands on the bar, 0..1 (values below the scale stand at the left end). */
export function gateFraction(db: number): number {
  return Math.min(1, Math.max(0, (db - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

/** Segments left of this index are drawn dimmed under a set gate. */
export function gatedSegments(db: number | null): number {
  return db === null ? 0 : Math.floor(gateFraction(db) * SEGMENTS);
}

/** The gate a pointer at fraction f of the bar asks for: off in the left 5 %, else -60..0 dBFS. */
export function gateFromPointer(f: number): number | null {
  if (f < GATE_OFF_ZONE) return null;
  return METER_FLOOR_DB + Math.min(1, Math.max(0, f)) * -METER_FLOOR_DB;
}

/** The gate after a key press on its handle, or undefined when the key does nothing. */
export function gateFromKey(current: number | null, key: string): number | null | undefined {
  const from = current ?? METER_FLOOR_DB;
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      return Math.max(METER_FLOOR_DB, from - 1);
    case "ArrowRight":
    case "ArrowUp":
      return Math.min(0, from + 1);
    case "Home":
      return METER_FLOOR_DB;
    case "End":
      return 0;
    case "Backspace":
    case "Delete":
      return null;
    default:
      return undefined;
  }
}

export const gateValueText = (db: number | null) => (db === null ? "off" : `${db.toFixed(1)} dBFS`);

export const gateTooltip = (db: number | null) =>
  db === null
    ? "Gate off — click or drag on the meter to enable"
    : `Gate threshold: ${db.toFixed(1)} dBFS — drag to set, drag to far left to disable`;
