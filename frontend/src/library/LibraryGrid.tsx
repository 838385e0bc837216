import "./library.css";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { SearchIcon, SortIcon, CheckIcon } from "../console/icons";
import { useSelected } from "../console/useSelected";
import { useStore } from "../util/store";
import { useDismiss } from "../util/useDismiss";
import { useFocusTrap } from "../util/useFocusTrap";
import {
  FILTERS,
  SORTS,
  browseVoices,
  filterCounts,
  inHeldOrder,
  voiceCountText,
  type LibraryFilter,
  type LibrarySort,
} from "../voices/browse";
import { missingFromBuild } from "../voices/availability";
import { isDownloadCandidate, isRunnable, knownVoices } from "../voices/known";
import { isImportedId, type VoiceRecord } from "../voices/library";
import { chooseVoice, removeVoice, toggleFavorite } from "../voices/operations";
import { VoiceTile } from "./VoiceTile";

function RemoveDialog({ voice, onCancel, onConfirm }: { voice: VoiceRecord; onCancel(): void; onConfirm(): void }) {
  const imported = isImportedId(voice.id);
  const cancel = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => cancel.current?.focus(), []);
  useFocusTrap(box);
  useDismiss(true, { onEscape: () => onCancel() });
  return (
    <div class="qm-modal-backdrop" onClick={onCancel}>
      <div
        ref={box}
        class="qm-modal qm-confirm"
        role="alertdialog"
        aria-label={imported ? `Delete ${voice.name}?` : `Remove ${voice.name}?`}
        onClick={(e) => e.stopPropagation()}
      >
        <h2>{imported ? `Delete ${voice.name}?` : `Remove ${voice.name}?`}</h2>
        <p>
          {imported
            ? "This removes the voice from your library. You'll need to re-import the model file to use it again."
            : "You can re-download it anytime."}
        </p>
        <div class="qm-confirm-buttons">
          <button ref={cancel} type="button" class="qm-btn qm-btn-ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" class="qm-btn qm-btn-danger" onClick={onConfirm}>
            {imported ? "Delete" : "Remove"}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The Library: every known voice as a tile, with search, filters and sort orders. */
export function LibraryGrid({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);
  const selectedModId = useSelected(ctx.engine.store, (s) => s.selectedModId);
  const [filter, setFilter] = useState<LibraryFilter>("all");
  const [sort, setSort] = useState<LibrarySort>("recommended");
  const [query, setQuery] = useState("");
  const [sortOpen, setSortOpen] = useState(false);
  const [removing, setRemoving] = useState<VoiceRecord | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const sortBox = useRef<HTMLDivElement>(null);
  // A star toggled under the pointer would move tiles under it (favourites
  // sort first): the order is held until the pointer leaves the grid, for the
  // filter, sort and search it was taken with.
  const pointerOnGrid = useRef(false);
  const [held, setHeld] = useState<{ ids: string[]; view: string } | null>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        search.current?.focus();
        search.current?.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useDismiss(sortOpen, {
    onEscape: () => setSortOpen(false),
    onPress: (e) => {
      if (!sortBox.current?.contains(e.target as Node)) setSortOpen(false);
    },
  });

  const voices = knownVoices(ui.library, ui.premiumVoices, ui.favoriteIds);
  const counts = filterCounts(voices);
  const view = `${filter}\n${sort}\n${query}`;
  const fresh = browseVoices(voices, filter, sort, query);
  const shown = held !== null && held.view === view ? inHeldOrder(held.ids, fresh, voices) : fresh;
  const sortLabel = SORTS.find((s) => s.id === sort)!.label;

  async function confirmRemove() {
    const voice = removing;
    setRemoving(null);
    if (!voice) return;
    const result = await removeVoice(ctx, voice.id);
    if (!result.ok) console.warn(`[quorvane] Could not remove voice: ${result.message}`);
  }

  return (
    <section class="qm-library" aria-label="Library">
      <div class="qm-library-head">
        <div class="qm-library-title">
          <h2>Library</h2>
          <span class="qm-library-count">{voiceCountText(voices.length)}</span>
        </div>
        <div class="qm-library-tools">
          <div class="qm-search">
            <SearchIcon />
            <input
              ref={search}
              type="search"
              placeholder="Search voices…"
              aria-label="Search voices"
              value={query}
              onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
            />
            {query !== "" && (
              <button type="button" class="qm-search-clear" aria-label="Clear search" onClick={() => setQuery("")}>
                ×
              </button>
            )}
          </div>
          <div class="qm-sort" ref={sortBox}>
            <button
              type="button"
              class="qm-sort-btn"
              title={`Sort: ${sortLabel}`}
              aria-haspopup="listbox"
              aria-expanded={sortOpen}
              onClick={() => setSortOpen((o) => !o)}
            >
              <SortIcon />
              {sortLabel}
            </button>
            {sortOpen && (
              <ul class="qm-menu qm-sort-menu" role="listbox" aria-label="Sort voices">
                {SORTS.map((s) => (
                  <li
                    key={s.id}
                    role="option"
                    aria-selected={s.id === sort}
                    class={`qm-menu-item${s.id === sort ? " is-current" : ""}`}
                    tabIndex={0}
                    onClick={() => {
                      setSort(s.id);
                      setSortOpen(false);
                    }}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") {
                        e.preventDefault();
                        setSort(s.id);
                        setSortOpen(false);
                      }
                    }}
                  >
                    <span class="qm-sort-option">
                      <span>{s.label}</span>
                      <span class="qm-sort-hint">{s.hint}</span>
                    </span>
                    {s.id === sort && <CheckIcon />}
                  </li>
                ))}
              </ul>
            )}
          </div>
        </div>
      </div>
      <div class="qm-pills" role="group" aria-label="Filter voices">
        {FILTERS.map((f) => (
          <button
            key={f.id}
            type="button"
            class={`qm-filter${filter === f.id ? " is-current" : ""}${f.id !== "all" && counts[f.id] === 0 ? " is-empty" : ""}`}
            aria-pressed={filter === f.id}
            data-filter={f.id}
            onClick={() => setFilter(f.id)}
          >
            {f.label}
            <span class="qm-filter-count">{counts[f.id]}</span>
          </button>
        ))}
      </div>
      {shown.length === 0 && query.trim() !== "" ? (
        <div class="qm-library-empty">
          <p>No voices match “{query}”.</p>
          <button type="button" class="qm-btn qm-btn-ghost" onClick={() => setQuery("")}>
            Clear search
          </button>
        </div>
      ) : (
        <div
          class="qm-grid"
          onPointerOver={() => (pointerOnGrid.current = true)}
          onPointerLeave={() => {
            pointerOnGrid.current = false;
            setHeld(null);
          }}
        >
          {shown.map((v) => {
            const downloadCandidate = isDownloadCandidate(v, ui.premiumVoices, ui.runnableIds);
            return (
              <VoiceTile
                key={v.id}
                voice={v}
                selected={selectedModId === v.id}
                runnable={isRunnable(ui.runnableIds, v.id)}
                downloadCandidate={downloadCandidate}
                notInBuild={missingFromBuild(v, ui.engineInfo.voiceConversion)}
                onSelect={() => void chooseVoice(ctx, v.id)}
                onFavorite={() => {
                  if (pointerOnGrid.current) setHeld({ ids: shown.map((s) => s.id), view });
                  toggleFavorite(ctx, v.id);
                }}
                onRemove={() => setRemoving(v)}
              />
            );
          })}
        </div>
      )}
      {removing && (
        <RemoveDialog voice={removing} onCancel={() => setRemoving(null)} onConfirm={() => void confirmRemove()} />
      )}
    </section>
  );
}
