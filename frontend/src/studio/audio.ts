import { studioCommands } from "./commands";

export type ClipVersion = "modified" | "original";

/** The WAV file's bytes as the native side answers them: a JSON array of numbers 0 to 255. */
export function wavBytes(answer: unknown): Uint8Array<ArrayBuffer> {
  if (!Array.isArray(answer)) throw new Error("clip audio is not an array of bytes");
  const bytes = new Uint8Array(answer.length);
  for (let i = 0; i < answer.length; i++) {
    const b = answer[i];
    if (typeof b !== "number" || !Number.isInteger(b) || b < 0 || b > 255)
      throw new Error(`clip audio byte ${i} is not 0 to 255`);
    bytes[i] = b;
  }
  return bytes;
}

/**
 * Playable addresses of each clip's two versions, fetched once per page load and
 * kept until the clip is deleted. A failed fetch is not kept, so a later play asks again.
 */
const cache = new Map<string, Promise<string>>();
const key = (id: string, version: ClipVersion) => `${version}:${id}`;

export function clipAudioUrl(id: string, version: ClipVersion): Promise<string> {
  const k = key(id, version);
  let entry = cache.get(k);
  if (!entry) {
    const fetch = version === "modified" ? studioCommands.clipAudio(id) : studioCommands.clipSourceAudio(id);
    entry = fetch.then((answer) => URL.createObjectURL(new Blob([wavBytes(answer)], { type: "audio/wav" })));
    cache.set(k, entry);
    entry.catch(() => {
      if (cache.get(k) === entry) cache.delete(k);
    });
  }
  return entry;
}

/** Releases a deleted clip's audio. */
export function releaseClipAudio(id: string): void {
  for (const version of ["modified", "original"] as const) {
    const entry = cache.get(key(id, version));
    if (!entry) continue;
    cache.delete(key(id, version));
    entry.then((url) => URL.revokeObjectURL(url)).catch(() => {});
  }
}
