import type { ComponentType } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { PageContext } from "../state/page";
import { AccountSection } from "../settings/AccountSection";
import { DevicesSection } from "../settings/DevicesSection";
import { DiagnosticsSection } from "../settings/DiagnosticsSection";
import { AudioGatesSection, NoiseSection, OutputGateSection } from "../settings/GateSections";
import { GeneralSection } from "../settings/GeneralSection";
import { HotkeysSection } from "../settings/HotkeysSection";
import { PerformanceSection } from "../settings/PerformanceSection";
import { matchingSections, type SectionId } from "../settings/sections";
import "../styles/settings.css";

const BODIES: Record<SectionId, ComponentType<{ ctx: PageContext }>> = {
  account: AccountSection,
  general: GeneralSection,
  devices: DevicesSection,
  performance: PerformanceSection,
  "output-gate": OutputGateSection,
  "noise-suppr": NoiseSection,
  "audio-gates": AudioGatesSection,
  hotkeys: HotkeysSection,
  diagnostics: DiagnosticsSection,
};

/** Settings: every choice in nine sections, with a search that narrows them and a sidebar that follows scrolling. */
export function SettingsView({ ctx }: { ctx: PageContext }) {
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState<SectionId>("account");
  const sectionRefs = useRef(new Map<SectionId, HTMLElement>());
  const shown = matchingSections(query);
  const shownKey = shown.map((s) => s.id).join(",");

  // The current label: among the sections meeting the top third of the window, the one nearest the top.
  useEffect(() => {
    if (typeof IntersectionObserver === "undefined") return;
    const visible = new Set<SectionId>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const id = (e.target as HTMLElement).dataset.section as SectionId;
          if (e.isIntersecting) visible.add(id);
          else visible.delete(id);
        }
        const first = shown.find((s) => visible.has(s.id));
        if (first) setCurrent(first.id);
      },
      { rootMargin: "0px 0px -66% 0px", threshold: 0 },
    );
    for (const s of shown) {
      const el = sectionRefs.current.get(s.id);
      if (el) observer.observe(el);
    }
    return () => observer.disconnect();
  }, [shownKey]);

  function jump(id: SectionId) {
    sectionRefs.current.get(id)?.scrollIntoView({ behavior: "smooth", block: "start" });
  }

  return (
    <div class="qm-view qm-settings" data-view="settings">
      <div class="qm-page-head">
        <span class="qm-eyebrow">ENGINE · SETTINGS</span>
        <h1 class="qm-page-title">Audio Configuration</h1>
        <p class="qm-page-sub">
          Tune processing characteristics. Changes persist locally and apply when the engine starts.
        </p>
      </div>
      <div class="qm-settings-layout">
        <nav class="qm-settings-side" aria-label="Settings sections">
          <input
            type="search"
            class="qm-settings-search"
            placeholder="Search settings…"
            aria-label="Search settings"
            value={query}
            onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          />
          {shown.length === 0 ? (
            <p class="qm-settings-none">No settings match “{query.trim()}”.</p>
          ) : (
            shown.map((s) => (
              <button
                key={s.id}
                type="button"
                class={`qm-settings-link${current === s.id ? " is-current" : ""}`}
                aria-current={current === s.id ? "true" : undefined}
                onClick={() => jump(s.id)}
              >
                {s.label}
              </button>
            ))
          )}
        </nav>
        <div class="qm-settings-sections">
          {shown.map((s) => {
            const Body = BODIES[s.id];
            return (
              <section
                key={s.id}
                id={`settings-${s.id}`}
                data-section={s.id}
                class="qm-panel qm-set-section"
                aria-label={s.label}
                ref={(el) => {
                  if (el) sectionRefs.current.set(s.id, el);
                  else sectionRefs.current.delete(s.id);
                }}
              >
                <h2 class="qm-set-title">{s.label}</h2>
                {s.caption && <p class="qm-set-caption">{s.caption}</p>}
                <Body ctx={ctx} />
              </section>
            );
          })}
        </div>
      </div>
    </div>
  );
}
