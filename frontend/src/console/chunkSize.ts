// Processing chunk-size presets, shared by the Console chip and the Settings view.

export interface ChunkPreset {
  ms: number;
  label: string;
  hint: string;
}

export const CHUNK_PRESETS: readonly ChunkPreset[] = [
  { ms: 0, label: "Default (480 ms)", hint: "Recommended for most users" },
  { ms: 240, label: "240 ms", hint: "Lowest delay — nothing else using the GPU" },
  { ms: 300, label: "300 ms", hint: "Low delay — light desktop use" },
  { ms: 400, label: "400 ms", hint: "Some headroom" },
  { ms: 480, label: "480 ms", hint: "Balanced (default)" },
  { ms: 600, label: "600 ms", hint: "Light gaming" },
  { ms: 800, label: "800 ms · Gaming", hint: "Medium-load AAA games" },
  { ms: 1024, label: "1024 ms · Gaming", hint: "Heavy AAA titles" },
  { ms: 1500, label: "1500 ms · Gaming", hint: "Maximum stability" },
];

export const ENGINE_DEFAULT_CHUNK_MS = 480;
export const GAMING_ZONE_MS = 800;

export type ChunkTier = "fast" | "balanced" | "headroom" | "gaming" | "extreme";

export const CHUNK_TIERS: ReadonlyArray<{ tier: ChunkTier; tag: string }> = [
  { tier: "fast", tag: "Fast" },
  { tier: "balanced", tag: "Balanced" },
  { tier: "headroom", tag: "Headroom" },
  { tier: "gaming", tag: "Gaming" },
  { tier: "extreme", tag: "Max stability" },
];

/** 0 means the engine default. */
export const effectiveChunkMs = (setting: number) => (setting === 0 ? ENGINE_DEFAULT_CHUNK_MS : setting);

export function chunkWord(ms: number): string {
  if (ms <= 300) return "Low latency";
  if (ms <= 480) return "Balanced";
  if (ms < 800) return "Headroom";
  return "Gaming";
}

export function chunkTier(ms: number): ChunkTier {
  if (ms <= 300) return "fast";
  if (ms <= 480) return "balanced";
  if (ms < 800) return "headroom";
  if (ms < 1200) return "gaming";
  return "extreme";
}

export const chunkTierTag = (ms: number) => CHUNK_TIERS.find((t) => t.tier === chunkTier(ms))!.tag;
export const isGamingZone = (ms: number) => ms >= GAMING_ZONE_MS;
