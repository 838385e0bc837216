import type { RoutingStatus } from "../engine/types";

/** The routing warnings, styled by readiness and severity; nothing when there are none. */
export function RoutingStrip({ status }: { status: RoutingStatus | null }) {
  if (!status || !Array.isArray(status.warnings) || status.warnings.length === 0) return null;
  return (
    <section class={`qm-routing qm-routing-${status.readiness}`} aria-label="Routing" data-readiness={status.readiness}>
      <span class="qm-routing-label">Routing</span>
      <ul class="qm-routing-list">
        {status.warnings.map((w, i) => (
          <li key={`${w.code}-${i}`} class={`qm-routing-item qm-sev-${w.severity}`} data-code={w.code}>
            {w.message}
          </li>
        ))}
      </ul>
    </section>
  );
}
