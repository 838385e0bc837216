// Headless Debian chromium for the page tests: a fresh profile per launch,
// background networking off, and every request that is not for the local
// server refused, so nothing reaches outside the machine.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

export const ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function launch() {
  // playwright gives every launch its own fresh temporary profile
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS, timeout: 60_000 });
}

/**
 * A page at the given size whose requests go only to the local server. Script
 * errors and console errors are collected in page.problems (font and cover
 * requests are refused on purpose, so failed loads are not counted).
 */
export async function openPage(browser, serverUrl, { width = 1280, height = 800, initScripts = [] } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const origin = new URL(serverUrl).origin;
  const refused = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(origin) || url.startsWith("data:")) return route.continue();
    refused.push(url);
    return route.abort("blockedbyclient");
  });
  for (const { fn, arg } of initScripts) await context.addInitScript(fn, arg);
  const page = await context.newPage();
  page.problems = [];
  page.refused = refused;
  page.on("pageerror", (err) => page.problems.push(`pageerror: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" && !/Failed to load resource|ERR_BLOCKED_BY_CLIENT/.test(msg.text()))
      page.problems.push(`console: ${msg.text()}`);
  });
  return page;
}

export function screenshotDir() {
  const dir = process.env.VELMORRA_SCREENSHOT_DIR ?? new URL("../../e2e-output/screenshots", import.meta.url).pathname;
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function screenshot(page, name) {
  const file = join(screenshotDir(), `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
