const SECTIONS = [
  "Account",
  "General",
  "Audio Devices",
  "Performance",
  "Output Gate",
  "Noise Suppression",
  "Audio Gates",
  "Hotkeys",
  "Diagnostics",
];

/** Settings: the sections in their order. */
export function SettingsView() {
  return (
    <div class="qm-view qm-settings" data-view="settings">
      <div class="qm-page-head">
        <span class="qm-eyebrow">Settings</span>
        <h1 class="qm-page-title">Audio Configuration</h1>
      </div>
      <div class="qm-settings-layout">
        <nav class="qm-settings-nav" aria-label="Settings sections">
          {SECTIONS.map((s) => (
            <span key={s} class="qm-settings-nav-item">
              {s}
            </span>
          ))}
        </nav>
        <section class="qm-panel qm-placeholder">
          <p class="qm-muted">Devices, performance, gates and hotkeys.</p>
        </section>
      </div>
    </div>
  );
}
