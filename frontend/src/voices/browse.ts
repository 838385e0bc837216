import type { VoiceRecord } from "./library";

// Filters, sort orders and search of the Library grid and the voice picker.

export type LibraryFilter = "all" | "starter" | "favorites";
export type LibrarySort = "recommended" | "name-asc" | "name-desc" | "recent";

export const FILTERS: ReadonlyArray<{ id: LibraryFilter; label: string }> = [
  { id: "all", label: "All" },
  { id: "starter", label: "Starter" },
  { id: "favorites", label: "Favorites" },
];

export const SORTS: ReadonlyArray<{ id: LibrarySort; label: string; hint: string }> = [
  { id: "recommended", label: "Recommended", hint: "Favorites, then alphabetical" },
  { id: "name-asc", label: "Name (A → Z)", hint: "Alphabetical" },
  { id: "name-desc", label: "Name (Z → A)", hint: "Reverse alphabetical" },
  { id: "recent", label: "Recently added", hint: "Newest first" },
];

export function passesFilter(v: VoiceRecord, filter: LibraryFilter): boolean {
  if (filter === "starter") return v.bundled;
  if (filter === "favorites") return v.favorite;
  return true;
}

export function filterCounts(voices: readonly VoiceRecord[]): Record<LibraryFilter, number> {
  return {
    all: voices.length,
    starter: voices.filter((v) => passesFilter(v, "starter")).length,
    favorites: voices.filter((v) => passesFilter(v, "favorites")).length,
  };
}

/** The trimmed, lower-cased query must be part of the name, category or description. */
export function matchesQuery(v: VoiceRecord, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return [v.name, v.category, v.description].some((field) => field.toLowerCase().includes(q));
}

const byName = (a: VoiceRecord, b: VoiceRecord) => a.name.localeCompare(b.name);

export function sortVoices(voices: readonly VoiceRecord[], sort: LibrarySort): VoiceRecord[] {
  const out = [...voices];
  switch (sort) {
    case "recommended":
      return out.sort(
        (a, b) => Number(b.favorite) - Number(a.favorite) || Number(b.enabled) - Number(a.enabled) || byName(a, b),
      );
    case "name-asc":
      return out.sort(byName);
    case "name-desc":
      return out.sort((a, b) => byName(b, a));
    case "recent":
      return out.sort((a, b) => b.createdAt - a.createdAt || byName(a, b));
  }
}

/** What the grid shows: filtered, searched, sorted. */
export function browseVoices(
  voices: readonly VoiceRecord[],
  filter: LibraryFilter,
  sort: LibrarySort,
  query: string,
): VoiceRecord[] {
  return sortVoices(
    voices.filter((v) => passesFilter(v, filter) && matchesQuery(v, query)),
    sort,
  );
}

/**
 * The grid in an order held from before a change (a star toggled under the
 * pointer): the held voices keep their places, with their current records,
 * even one the filter now leaves out; voices new to the grid follow in their
 * own order, and voices no longer known are gone.
 */
export function inHeldOrder(
  held: readonly string[],
  fresh: readonly VoiceRecord[],
  known: readonly VoiceRecord[],
): VoiceRecord[] {
  const byId = new Map(known.map((v) => [v.id, v]));
  const kept = held.flatMap((id) => byId.get(id) ?? []);
  const heldIds = new Set(held);
  return [...kept, ...fresh.filter((v) => !heldIds.has(v.id))];
}

export const voiceCountText = (n: number) => (n === 1 ? "1 voice" : `${n} voices`);
