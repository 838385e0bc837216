/** The latency block's figure and word. */
export interface LatencyReadout {
  value: string;
  word: string;
}

function latencyWord(ms: number): string {
  if (ms < 110) return "optimal";
  if (ms < 160) return "acceptable";
  return "elevated";
}

/**
 * While running, the figure to the nearest whole ms and its word; a running
 * engine that has not measured its latency yet (0) shows the dash without a
 * word, so that no made-up figure is shown as a measurement. When not
 * running, the dash and "engine offline".
 */
export function latencyReadout(running: boolean, ms: number): LatencyReadout {
  if (!running) return { value: "—", word: "engine offline" };
  if (!(ms > 0)) return { value: "—", word: "" };
  return { value: `${Math.round(ms)} ms`, word: latencyWord(ms) };
}
