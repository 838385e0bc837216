import "../library/library.css";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { readRecentModIds } from "../storage/keys";
import { useStore } from "../util/store";
import { useDismiss } from "../util/useDismiss";
import { matchesQuery } from "../voices/browse";
import { missingFromBuild, notInBuildText } from "../voices/availability";
import { isRunnable, knownVoices } from "../voices/known";
import type { VoiceRecord } from "../voices/library";
import { chooseVoice } from "../voices/operations";
import { CoverArt } from "./CoverArt";
import { SpinnerIcon } from "./icons";

interface Group {
  title: string;
  voices: VoiceRecord[];
}

/** The groups the picker lists: recent and favourite voices, or the search results. */
export function pickerGroups(
  known: readonly VoiceRecord[],
  recentIds: readonly string[],
  selectedId: string | null,
  query: string,
): Group[] {
  if (query.trim() !== "") return [{ title: "Results", voices: known.filter((v) => matchesQuery(v, query)) }];
  const byId = new Map(known.map((v) => [v.id, v]));
  const recent = recentIds
    .filter((id) => id !== selectedId)
    .map((id) => byId.get(id))
    .filter((v): v is VoiceRecord => !!v);
  const favorites = known.filter((v) => v.favorite && v.id !== selectedId);
  return [
    { title: "Recent", voices: recent },
    { title: "Favorites", voices: favorites },
  ];
}

/** The rows the arrow keys move through: runnable, each voice once, in listed order. */
export function focusOrder(groups: readonly Group[], runnable: (id: string) => boolean): VoiceRecord[] {
  const seen = new Set<string>();
  const out: VoiceRecord[] = [];
  for (const g of groups)
    for (const v of g.voices)
      if (runnable(v.id) && !seen.has(v.id)) {
        seen.add(v.id);
        out.push(v);
      }
  return out;
}

/** The header's quick switcher: recent and favourite voices, or search results. */
export function VoicePicker({ ctx, onClose }: { ctx: PageContext; onClose: () => void }) {
  const engine = useStore(ctx.engine.store);
  const ui = useStore(ctx.ui);
  const [pending, setPending] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [mark, setMark] = useState(0);
  const panel = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);

  // focus in the same task that drew the panel, so the first typed keys land in the search box
  useLayoutEffect(() => search.current?.focus(), []);
  useDismiss(true, {
    onEscape: () => onClose(),
    onPress: (e) => {
      const target = e.target as Element | null;
      if (panel.current && target && !panel.current.contains(target) && !target.closest(".qm-voice-chip")) onClose();
    },
  });

  const known = knownVoices(ui.library, ui.premiumVoices, ui.favoriteIds);
  const notInBuild = (v: VoiceRecord) => missingFromBuild(v, ui.engineInfo.voiceConversion);
  const runnable = (id: string) => {
    const v = known.find((k) => k.id === id);
    return isRunnable(ui.runnableIds, id) && !(v && notInBuild(v));
  };
  const groups = pickerGroups(known, readRecentModIds(), engine.selectedModId, query);
  const rows = groups.filter((g) => g.voices.length > 0);
  const order = focusOrder(rows, runnable);
  const marked = order.length > 0 ? order[Math.min(mark, order.length - 1)] : null;

  useEffect(() => setMark(0), [order.length]);

  async function pick(voice: VoiceRecord) {
    if (voice.id === engine.selectedModId) return onClose();
    if (!runnable(voice.id) || pending !== null) return;
    setPending(voice.id);
    await chooseVoice(ctx, voice.id);
    setPending(null);
    onClose();
  }

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (order.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setMark((m) => (Math.min(m, order.length - 1) + step + order.length) % order.length);
    } else if (e.key === "Enter" && marked && (e.target === search.current || e.target === panel.current)) {
      e.preventDefault();
      void pick(marked);
    }
  };

  const emptyText =
    query.trim() !== ""
      ? `No voices match “${query}”.`
      : known.length <= 1
        ? "This is your only voice mod. Import more from the Library to switch between them."
        : "No other voices to switch to right now. Mark some as Favorites in the Library to pin them here.";

  return (
    <div
      class="qm-voice-picker"
      role="dialog"
      aria-label="Switch voice mod"
      ref={panel}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <input
        ref={search}
        class="qm-picker-search"
        type="search"
        placeholder="Search voices…"
        aria-label="Search voices"
        value={query}
        onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
      />
      {rows.length === 0 && <p class="qm-muted qm-picker-empty">{emptyText}</p>}
      {rows.map((g) => (
        <div key={g.title} class="qm-picker-group">
          <div class="qm-picker-group-title">{g.title}</div>
          {g.voices.map((v) => {
            const canRun = runnable(v.id);
            const current = v.id === engine.selectedModId;
            const title = current
              ? "Currently active"
              : canRun
                ? `Switch to ${v.name}`
                : notInBuild(v)
                  ? notInBuildText(v.name)
                  : "This voice mod can't run on this build (missing engine support).";
            return (
              <button
                key={v.id}
                type="button"
                class={`qm-picker-row${marked?.id === v.id ? " is-marked" : ""}`}
                disabled={!canRun || pending === v.id}
                title={title}
                onClick={() => void pick(v)}
              >
                <CoverArt voiceId={v.id} size={32} glyph />
                <span class="qm-picker-row-text">
                  <span class="qm-picker-row-name">{v.name}</span>
                  <span class="qm-picker-row-sub">{v.category}</span>
                </span>
                {pending === v.id ? (
                  <SpinnerIcon />
                ) : current ? (
                  <span class="qm-badge qm-badge-current">Current</span>
                ) : (
                  !canRun && <span class="qm-badge">Unavailable</span>
                )}
              </button>
            );
          })}
        </div>
      ))}
      <div class="qm-picker-footer">
        <button
          type="button"
          class="qm-link"
          onClick={() => {
            onClose();
            ctx.navigate("dashboard");
          }}
        >
          Browse all in Library
        </button>
      </div>
    </div>
  );
}
