import type { ComponentChildren } from "preact";

export function Row({
  title,
  hint,
  children,
  class: cls,
}: {
  title: string;
  hint?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
}) {
  return (
    <div class={`qm-set-row${cls ? ` ${cls}` : ""}`}>
      <div class="qm-set-row-text">
        <span class="qm-set-row-title">{title}</span>
        {hint && <span class="qm-set-row-hint">{hint}</span>}
      </div>
      <div class="qm-set-row-control">{children}</div>
    </div>
  );
}

export function Switch({
  checked,
  disabled,
  label,
  onChange,
}: {
  checked: boolean;
  disabled?: boolean;
  label: string;
  onChange: (next: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      class={`qm-switch${checked ? " is-on" : ""}`}
      onClick={() => onChange(!checked)}
    >
      <span class="qm-switch-knob" />
    </button>
  );
}

export function InlineError({ text }: { text: string | null }) {
  return text ? (
    <p class="qm-inline-error" role="alert">
      {text}
    </p>
  ) : null;
}

/** A copy button that reads "Copied!" for 1.8 s after a successful copy. */
export const COPIED_MS = 1800;
