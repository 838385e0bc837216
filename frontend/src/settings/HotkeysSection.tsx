import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { HOTKEY_CAPTURE, HOTKEYS_CHANGED, hear, raise } from "../app/windowEvents";
import { captureKey, displayAccelerator } from "../hotkeys/accelerator";
import {
  actionLabel,
  readBindings,
  SYSTEM_ACTIONS,
  voiceActionId,
  voiceIdOf,
  writeBindings,
  type Bindings,
} from "../hotkeys/bindings";
import { useStore } from "../util/store";

interface ChipProps {
  actionId: string;
  label: string;
  bindings: Bindings;
  ownerOf: (accelerator: string) => string | null;
  onWarning: (text: string | null) => void;
  onBound?: () => void;
  onCancel?: () => void;
  startCapturing?: boolean;
}

/** The key chip of one action: click, then press the combination. */
function HotkeyChip({
  actionId,
  label,
  bindings,
  ownerOf,
  onWarning,
  onBound,
  onCancel,
  startCapturing = false,
}: ChipProps) {
  const [capturing, setCapturing] = useState(false);
  const [partial, setPartial] = useState<string | null>(null);
  const chipRef = useRef<HTMLButtonElement>(null);
  const bound = bindings[actionId];

  useEffect(() => {
    if (startCapturing) setCapturing(true);
  }, [startCapturing]);

  // attached as soon as capture shows, so no key press slips past it
  useLayoutEffect(() => {
    if (!capturing) return;
    raise(HOTKEY_CAPTURE, { active: true });
    const end = () => setCapturing(false);
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const outcome = captureKey(e, ownerOf);
      switch (outcome.kind) {
        case "cancel":
          onWarning(null);
          end();
          onCancel?.();
          return;
        case "partial":
          setPartial(outcome.text);
          return;
        case "ignore":
          return;
        case "warn":
          setPartial(null);
          onWarning(outcome.text);
          return;
        case "bind":
          onWarning(null);
          writeBindings({ ...readBindings(), [actionId]: outcome.accelerator });
          end();
          onBound?.();
      }
    };
    const onPointer = (e: PointerEvent) => {
      if (chipRef.current && !chipRef.current.contains(e.target as Node)) {
        end();
        onCancel?.();
      }
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onPointer, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onPointer, true);
      setPartial(null);
      raise(HOTKEY_CAPTURE, { active: false });
    };
  }, [capturing]);

  const text = capturing ? (partial ?? "Press a key or combo…") : bound ? displayAccelerator(bound) : "Click to bind";
  return (
    <span class="qm-hotkey-chip-wrap">
      <button
        ref={chipRef}
        type="button"
        class={`qm-hotkey-chip${capturing ? " is-capturing" : ""}${bound ? " is-bound" : ""}`}
        aria-label={bound ? `Rebind ${label} (currently ${displayAccelerator(bound)})` : `Bind ${label}`}
        onClick={() => setCapturing(true)}
      >
        {text}
      </button>
      {bound && !capturing && (
        <button
          type="button"
          class="qm-hotkey-clear"
          title="Clear binding"
          aria-label={`Clear ${label} binding`}
          onClick={() => {
            const next = { ...readBindings() };
            delete next[actionId];
            writeBindings(next);
          }}
        >
          ×
        </button>
      )}
    </span>
  );
}

function ActionRow({
  title,
  description,
  warning,
  chip,
}: {
  title: string;
  description: string;
  warning: string | null;
  chip: preact.ComponentChildren;
}) {
  return (
    <div class="qm-set-row qm-hotkey-row">
      <div class="qm-set-row-text">
        <span class="qm-set-row-title">{title}</span>
        <span class="qm-set-row-hint">{description}</span>
        {warning && (
          <span class="qm-hotkey-warning" role="alert">
            ⚠ {warning}
          </span>
        )}
      </div>
      <div class="qm-set-row-control">{chip}</div>
    </div>
  );
}

export function HotkeysSection({ ctx }: { ctx: PageContext }) {
  const ui = useStore(ctx.ui);
  const [bindings, setBindings] = useState<Bindings>(() => readBindings());
  const [warnings, setWarnings] = useState<Record<string, string | null>>({});
  const [adding, setAdding] = useState<string | null>(null);

  useEffect(() => hear(HOTKEYS_CHANGED, () => setBindings(readBindings())), []);

  const library = ui.library;
  const ownerFor = (actionId: string) => (accelerator: string) => {
    const other = Object.entries(bindings).find(([id, acc]) => id !== actionId && acc === accelerator);
    return other ? actionLabel(other[0], library) : null;
  };
  const warn = (actionId: string) => (text: string | null) => setWarnings((w) => ({ ...w, [actionId]: text }));
  const chip = (actionId: string, label: string, extra: Partial<ChipProps> = {}) => (
    <HotkeyChip
      actionId={actionId}
      label={label}
      bindings={bindings}
      ownerOf={ownerFor(actionId)}
      onWarning={warn(actionId)}
      {...extra}
    />
  );

  const voiceBindings = Object.keys(bindings).filter((id) => voiceIdOf(id) !== null);
  const libraryBound = library.filter((v) => bindings[voiceActionId(v.id)] !== undefined);
  const deletedBound = voiceBindings.map((id) => voiceIdOf(id)!).filter((vid) => !library.some((v) => v.id === vid));
  const unbound = library.filter((v) => bindings[voiceActionId(v.id)] === undefined);

  return (
    <div class="qm-hotkeys">
      <h3 class="qm-set-group">System</h3>
      {SYSTEM_ACTIONS.map((a) => (
        <ActionRow
          key={a.id}
          title={a.label}
          description={a.description}
          warning={warnings[a.id] ?? null}
          chip={chip(a.id, a.label)}
        />
      ))}
      <h3 class="qm-set-group">Voice mods</h3>
      {libraryBound.length === 0 && deletedBound.length === 0 && (
        <p class="qm-set-row-hint">
          No voice-mod hotkeys bound yet. Use the picker below to assign a key to one of your imported voices.
        </p>
      )}
      {libraryBound.map((v) => {
        const id = voiceActionId(v.id);
        const label = actionLabel(id, library);
        return (
          <ActionRow
            key={id}
            title={label}
            description="Activate this voice mod from anywhere on your system."
            warning={warnings[id] ?? null}
            chip={chip(id, label)}
          />
        );
      })}
      {deletedBound.map((vid) => {
        const id = voiceActionId(vid);
        const label = actionLabel(id, library);
        return (
          <ActionRow
            key={id}
            title={label}
            description="This mod has been deleted; clear the binding to remove it."
            warning={warnings[id] ?? null}
            chip={chip(id, label)}
          />
        );
      })}
      {adding !== null ? (
        <ActionRow
          title={actionLabel(voiceActionId(adding), library)}
          description="Press a key combo to bind this voice. Esc to cancel."
          warning={warnings[voiceActionId(adding)] ?? null}
          chip={chip(voiceActionId(adding), actionLabel(voiceActionId(adding), library), {
            startCapturing: true,
            onBound: () => setAdding(null),
            onCancel: () => setAdding(null),
          })}
        />
      ) : unbound.length === 0 ? (
        <p class="qm-set-row-hint">Every voice mod has a hotkey. Clear one above to free up a slot.</p>
      ) : (
        <div class="qm-set-row">
          <div class="qm-set-row-text">
            <span class="qm-set-row-title">Add voice hotkey</span>
            <span class="qm-set-row-hint">Pick a voice mod, then press the key combo you want to bind to it.</span>
          </div>
          <div class="qm-set-row-control">
            <select
              class="qm-select"
              aria-label="Choose a voice"
              value=""
              onChange={(e) => {
                const id = (e.target as HTMLSelectElement).value;
                if (id) setAdding(id);
              }}
            >
              <option value="">Choose a voice…</option>
              {unbound.map((v) => (
                <option key={v.id} value={v.id}>
                  {v.name}
                </option>
              ))}
            </select>
          </div>
        </div>
      )}
      <p class="qm-set-note">
        Bindings register at the operating-system level — they fire regardless of which app is focused. If a combo
        doesn't fire, another app already owns it; pick a different one.
      </p>
    </div>
  );
}
