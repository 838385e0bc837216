// Outside addresses and build settings. Each can be replaced at build time
// through the matching VITE_ variable.

const env = import.meta.env as Record<string, string | undefined>;

function withoutTrailingSlash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

export const APP_VERSION = "1.0.4";

/** Style sheet of the web fonts (Geist, Geist Mono, JetBrains Mono, Sora). */
export const FONT_STYLESHEET_URL =
  env.VITE_FONT_STYLESHEET_URL ??
  "https://fonts.googleapis.com/css2?family=Geist:wght@300..800&family=Geist+Mono:wght@400..600&family=JetBrains+Mono:wght@400;500;600&family=Sora:wght@400;600;700&display=swap";

/** Where voice covers live: <base>/<voice id>.png. */
export const COVER_BASE_URL = withoutTrailingSlash(env.VITE_COVER_BASE_URL ?? "https://covers.velmorra.app/voices/");

/** The cable maker's page for the virtual audio device. */
export const VBCABLE_INFO_URL = env.VITE_VBCABLE_INFO_URL ?? "https://vb-audio.com/Cable/";

export const COMMUNITY_INVITE_URL = env.VITE_COMMUNITY_INVITE_URL ?? "https://discord.gg/velmorra";

/** The account service; the window global VELMORRA_API_URL takes its place for the account client. */
export const ACCOUNT_API_BASE = withoutTrailingSlash(env.VITE_ACCOUNT_API_BASE ?? "https://api.velmorra.app");
