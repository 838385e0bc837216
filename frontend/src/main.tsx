import { render } from "preact";
import { App } from "./app/App";
import { createPageContext } from "./app/context";
import { EVENT_READY, emitEvent } from "./bridge/events";
import { createEngineService } from "./engine";
import { FONT_STYLESHEET_URL } from "./config";
import "./styles/app.css";

const SPLASH_FADE_LIMIT_MS = 600;

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.closest("input, textarea") !== null;
}

/** No browser context menu or developer tools in the app window; text fields keep their menu. */
function installInputGuards() {
  document.addEventListener("contextmenu", (e) => {
    if (!isEditable(e.target)) e.preventDefault();
  });
  document.addEventListener(
    "keydown",
    (e) => {
      const key = e.key.toUpperCase();
      const devTools = (e.ctrlKey || e.metaKey) && e.shiftKey && (key === "I" || key === "J" || key === "C");
      if (e.key === "F12" || devTools) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );
}

/** The web fonts are a nicety: the page draws with its fallback fonts until (or unless) they arrive. */
function loadFonts() {
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = FONT_STYLESHEET_URL;
  link.crossOrigin = "anonymous";
  document.head.appendChild(link);
}

function fadeSplash() {
  const splash = document.getElementById("qm-splash");
  if (!splash) return;
  requestAnimationFrame(() => {
    splash.classList.add("fading");
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      splash.remove();
    };
    splash.addEventListener("transitionend", (e) => {
      if (e.propertyName === "opacity") remove();
    });
    setTimeout(remove, SPLASH_FADE_LIMIT_MS);
  });
}

installInputGuards();
loadFonts();
render(<App ctx={createPageContext(createEngineService())} />, document.getElementById("root")!);
// The shell keeps the window hidden until this: sent right after the first render,
// never from an effect or animation frame, which a hidden webview may delay.
emitEvent(EVENT_READY);
fadeSplash();
