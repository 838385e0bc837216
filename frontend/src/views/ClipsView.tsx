/** Vodizi Zaduv: text to speech in a chosen voice, and the stored clips. */
export function ClipsView() {
  return (
    <div class="qm-view qm-clips" data-view="clips">
      <div class="qm-page-head">
        <span class="qm-eyebrow">Clips</span>
        <h1 class="qm-page-title">Vodizi Zaduv</h1>
      </div>
      <section class="qm-panel qm-placeholder">
        <p class="qm-muted">Write a line, pick a voice, and keep the clips you like.</p>
      </section>
    </div>
  );
}
