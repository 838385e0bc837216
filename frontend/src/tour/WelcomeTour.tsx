import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import { platformName } from "../app/platform";
import { useStore } from "../util/store";
import { useDismiss } from "../util/useDismiss";
import { useFocusTrap } from "../util/useFocusTrap";
import type { PageContext } from "../state/page";
import { completeTour, TOUR_STEPS } from "./tour";

function Step({ n }: { n: number }): ComponentChildren {
  switch (n) {
    case 1:
      return (
        <>
          <h2 class="qm-modal-title">Welcome to Velmorra</h2>
          <p class="qm-tour-lede">
            Real-time AI voice changer for {platformName()}. Everything runs on your machine — your audio never leaves.
          </p>
        </>
      );
    case 2:
      return (
        <>
          <h2 class="qm-modal-title">How the audio reaches your apps</h2>
          <ol class="qm-tour-flow" aria-label="Audio path">
            <li>
              <strong>You</strong>
              <span>real mic</span>
            </li>
            <li>
              <strong>Velmorra</strong>
              <span>transforms</span>
            </li>
            <li>
              <strong>CABLE</strong>
              <span>virtual cable</span>
            </li>
            <li>
              <strong>Discord / OBS</strong>
              <span>picks it up as mic</span>
            </li>
          </ol>
          <p class="qm-tour-text">
            In Discord, OBS and any other app, choose <strong>CABLE Output (VB-Audio Virtual Cable)</strong> as the
            microphone.
          </p>
        </>
      );
    case 3:
      return (
        <>
          <h2 class="qm-modal-title">Hear yourself before going live</h2>
          <p class="qm-tour-text">
            Listen In plays the changed voice back to you on a second output, so you can check how you sound before
            anyone else hears it.
          </p>
          <p class="qm-tour-tip">Tip: use headphones, or the speakers feed back into your mic.</p>
        </>
      );
    default:
      return (
        <>
          <h2 class="qm-modal-title">Hands-free hotkeys</h2>
          <div class="qm-tour-cards">
            <div class="qm-tour-card">
              <strong>Push-to-talk</strong>
              <span>Hold a key to transmit.</span>
            </div>
            <div class="qm-tour-card">
              <strong>Mute toggle</strong>
              <span>Silence the output without stopping.</span>
            </div>
            <div class="qm-tour-card">
              <strong>Voice cycle</strong>
              <span>Jump straight to a favourite voice.</span>
            </div>
          </div>
          <p class="qm-tour-text">Bind them in Settings → Hotkeys.</p>
        </>
      );
  }
}

/** The four-step welcome tour; Escape skips it, as Skip does. */
export function WelcomeTour({ ctx }: { ctx: PageContext }) {
  const { open, step } = useStore(ctx.tour);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, open);
  useDismiss(open, { onEscape: () => completeTour(ctx.tour) });
  if (!open) return null;
  const last = step === TOUR_STEPS;
  return (
    <div class="qm-modal-backdrop">
      <div ref={box} class="qm-modal qm-tour" role="dialog" aria-modal="true" aria-label="Welcome tour" tabIndex={-1}>
        <div class="qm-tour-top">
          <div class="qm-tour-dots" aria-hidden="true">
            {Array.from({ length: TOUR_STEPS }, (_, i) => (
              <span key={i} class={`qm-tour-dot${i + 1 === step ? " is-current" : ""}`} />
            ))}
          </div>
          <button type="button" class="qm-link" aria-label="Skip welcome tour" onClick={() => completeTour(ctx.tour)}>
            Skip
          </button>
        </div>
        <div class="qm-tour-body" data-step={step}>
          <Step n={step} />
        </div>
        <div class="qm-modal-foot qm-tour-foot">
          <button
            type="button"
            class="qm-btn qm-btn-ghost"
            disabled={step === 1}
            onClick={() => ctx.tour.set({ step: step - 1 })}
          >
            ← Back
          </button>
          <span class="qm-tour-count">
            {step} of {TOUR_STEPS}
          </span>
          {last ? (
            <button type="button" class="qm-btn qm-btn-start" onClick={() => completeTour(ctx.tour)}>
              Let's go →
            </button>
          ) : (
            <button type="button" class="qm-btn qm-btn-start" onClick={() => ctx.tour.set({ step: step + 1 })}>
              Next →
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
