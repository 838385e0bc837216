import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { AudioDeviceInfo } from "../engine/types";

const ORIGIN_HINT: Record<string, string> = {
  virtual_sink: "Virtual sink",
  virtual_source: "Virtual source",
  unknown_virtual: "Virtual device",
};

export function deviceHint(d: AudioDeviceInfo): string | null {
  if (d.family) return d.family;
  return ORIGIN_HINT[d.origin] ?? null;
}

export function deviceBadges(d: AudioDeviceInfo, storedId: string): string[] {
  const badges: string[] = [];
  if (d.id === storedId) badges.push("Active");
  if (d.isDefault) badges.push("Default");
  if (d.origin !== "physical") badges.push("Virtual");
  return badges;
}

interface PickerProps {
  label: string;
  devices: readonly AudioDeviceInfo[];
  storedId: string;
  emptyText: string;
  onPick: (id: string) => void;
}

/** A list picker: keyboard and pointer as a listbox, closes on a press outside. */
export function DevicePicker({ label, devices, storedId, emptyText, onPick }: PickerProps) {
  const [open, setOpen] = useState(false);
  const [marked, setMarked] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const chosen = devices.find((d) => d.id === storedId) ?? null;

  // in the same task that drew the list, so neither the first key nor an outside press slips past
  useLayoutEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    listRef.current?.focus();
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);

  function openList() {
    const index = devices.findIndex((d) => d.id === storedId);
    setMarked(index >= 0 ? index : 0);
    setOpen(true);
  }

  function pick(index: number) {
    const d = devices[index];
    if (d) onPick(d.id);
    setOpen(false);
    buttonRef.current?.focus();
  }

  function onButtonKey(e: KeyboardEvent) {
    if (["ArrowDown", "ArrowUp", " ", "Enter"].includes(e.key)) {
      e.preventDefault();
      openList();
    }
  }

  function onListKey(e: KeyboardEvent) {
    const n = devices.length;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (n > 0) setMarked((m) => (m + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    } else if (e.key === "Home") {
      e.preventDefault();
      setMarked(0);
    } else if (e.key === "End") {
      e.preventDefault();
      setMarked(Math.max(0, n - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      pick(marked);
    } else if (e.key === "Tab") {
      setOpen(false);
    } else if (e.key === "Escape") {
      e.preventDefault();
      setOpen(false);
      buttonRef.current?.focus();
    }
  }

  const chosenHint = chosen ? deviceHint(chosen) : null;
  const chosenBadge = chosen ? deviceBadges(chosen, storedId)[0] : undefined;
  return (
    <div class="qm-picker" ref={rootRef}>
      <button
        ref={buttonRef}
        type="button"
        class={`qm-picker-button${open ? " is-open" : ""}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={onButtonKey}
      >
        <span class="qm-picker-label">
          {chosen ? chosen.label : devices.length === 0 ? emptyText : "Choose a device"}
        </span>
        {chosenHint && <span class="qm-picker-hint">{chosenHint}</span>}
        {chosenBadge && <span class="qm-badge-small">{chosenBadge}</span>}
        <span class="qm-picker-chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <ul
          ref={listRef}
          class="qm-picker-list"
          role="listbox"
          tabIndex={-1}
          aria-label={label}
          aria-activedescendant={devices[marked] ? `${label}-opt-${marked}` : undefined}
          onKeyDown={onListKey}
        >
          <li class="qm-picker-count" aria-hidden="true">
            {devices.length === 0 ? "0" : String(devices.length).padStart(2, "0")}
          </li>
          {devices.length === 0 && <li class="qm-picker-empty">{emptyText}</li>}
          {devices.map((d, i) => (
            <li
              key={d.id}
              id={`${label}-opt-${i}`}
              role="option"
              aria-selected={d.id === storedId}
              class={`qm-picker-option${i === marked ? " is-marked" : ""}${d.id === storedId ? " is-chosen" : ""}`}
              onPointerEnter={() => setMarked(i)}
              onClick={() => pick(i)}
            >
              <span class="qm-picker-label">{d.label}</span>
              {deviceHint(d) && <span class="qm-picker-hint">{deviceHint(d)}</span>}
              {deviceBadges(d, storedId).map((b) => (
                <span key={b} class="qm-badge-small">
                  {b}
                </span>
              ))}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
