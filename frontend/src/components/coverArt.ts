import { COVER_BASE_URL } from "../config";

/** 32-bit FNV-1a over UTF-16 code units. */
export function fnv1a32(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

/** The two hues of a voice's generated cover background. */
export function coverHues(voiceId: string): { hueA: number; hueB: number } {
  const hash = fnv1a32(voiceId.length > 0 ? voiceId : "Velmorra-default");
  let hueA = hash % 360;
  if (hueA >= 90 && hueA <= 145) hueA = (hueA + 80) % 360;
  const hueB = (hueA + 60 + ((hash >>> 8) % 80)) % 360;
  return { hueA, hueB };
}

export function coverImageUrl(voiceId: string): string {
  return `${COVER_BASE_URL}/${encodeURIComponent(voiceId)}.png`;
}

const warmed = new Set<string>();

/** Starts loading each voice's cover once, so views draw them from the cache. */
export function warmCovers(voiceIds: readonly string[]): void {
  for (const id of voiceIds) {
    if (!id || warmed.has(id)) continue;
    warmed.add(id);
    const img = new Image();
    img.decoding = "async";
    img.src = coverImageUrl(id);
  }
}
