import { useRef, useState } from "preact/hooks";
import { CoverArt } from "../components/CoverArt";
import { DotsIcon, DownloadIcon, StarIcon } from "../console/icons";
import { useDismiss } from "../util/useDismiss";
import { NOT_IN_BUILD, notInBuildText } from "../voices/availability";
import { isImportedId, type VoiceRecord } from "../voices/library";

export interface TileFacts {
  voice: VoiceRecord;
  selected: boolean;
  runnable: boolean;
  downloadCandidate: boolean;
  /** The voice needs the voice-conversion program, which this build lacks. */
  notInBuild: boolean;
}

function subLine({ voice, runnable, downloadCandidate, notInBuild }: TileFacts): string {
  if (notInBuild) return NOT_IN_BUILD;
  if (downloadCandidate) return "tap to download";
  if (!runnable) return "unsupported";
  return voice.enabled ? voice.category.toLowerCase() : "disabled";
}

function tooltip({ voice, runnable, downloadCandidate, notInBuild }: TileFacts): string {
  if (notInBuild) return notInBuildText(voice.name);
  if (downloadCandidate) return `${voice.name} — tap to download`;
  if (runnable) return voice.name;
  return `${voice.name} — engine support not installed yet`;
}

interface TileProps extends TileFacts {
  onSelect(): void;
  onFavorite(): void;
  onRemove(): void;
}

/** One voice of the Library grid. */
export function VoiceTile(props: TileProps) {
  const { voice, selected, runnable, downloadCandidate, notInBuild } = props;
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const dimmed = !voice.enabled || notInBuild || (!runnable && !downloadCandidate);
  const canFavorite = runnable && !downloadCandidate;
  const hasOptions = runnable && !downloadCandidate && voice.modelType.toUpperCase() === "RVC";
  const imported = isImportedId(voice.id);

  useDismiss(menuOpen, {
    onEscape: () => setMenuOpen(false),
    onPress: (e) => {
      if (!menu.current?.contains(e.target as Node)) setMenuOpen(false);
    },
  });

  return (
    <div
      class={`qm-tile${selected ? " is-selected" : ""}${dimmed ? " is-dimmed" : ""}${downloadCandidate ? " is-download" : ""}`}
      data-voice-id={voice.id}
    >
      <button
        type="button"
        class="qm-tile-main"
        title={tooltip(props)}
        aria-current={selected ? "true" : undefined}
        onClick={props.onSelect}
      >
        <span class="qm-tile-cover">
          <CoverArt voiceId={voice.id} size={172} />
          {downloadCandidate && (
            <span class="qm-tile-download" aria-hidden="true">
              <DownloadIcon />
            </span>
          )}
        </span>
        <span class="qm-tile-name">
          {selected && <span class="qm-tile-dot" aria-hidden="true" />}
          {voice.name}
        </span>
        <span class="qm-tile-sub">{subLine(props)}</span>
      </button>
      {downloadCandidate ? (
        <span class="qm-tile-badge qm-badge-download" aria-label="Premium voice — tap to download">
          DOWNLOAD
        </span>
      ) : (
        voice.bundled && <span class="qm-tile-badge">STARTER</span>
      )}
      {canFavorite && (
        <button
          type="button"
          class={`qm-tile-fav${voice.favorite ? " is-on" : ""}`}
          title={voice.favorite ? "Unfavorite" : "Favorite"}
          aria-label={`${voice.favorite ? "Unfavorite" : "Favorite"} ${voice.name}`}
          aria-pressed={voice.favorite}
          onClick={props.onFavorite}
        >
          <StarIcon filled={voice.favorite} />
        </button>
      )}
      {hasOptions && (
        <div class="qm-tile-options" ref={menu}>
          <button
            type="button"
            class="qm-tile-more"
            aria-label={`Options for ${voice.name}`}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
          >
            <DotsIcon />
          </button>
          {menuOpen && (
            <div class="qm-menu" role="menu">
              <button
                type="button"
                role="menuitem"
                class="qm-menu-item qm-danger"
                onClick={() => {
                  setMenuOpen(false);
                  props.onRemove();
                }}
              >
                {imported ? "Delete" : "Remove from device"}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
