// Renders public/favicon.svg into favicon.png (256x256) and favicon.ico (PNG inside),
// and public/splash-logo.svg into splash-logo.png. Run once after changing the artwork:
//   node tools/make-icons.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const pub = new URL("../public/", import.meta.url).pathname;

async function render(page, svgFile, width, height) {
  const svg = readFileSync(join(pub, svgFile), "utf8");
  await page.setViewportSize({ width, height });
  await page.setContent(
    `<html><body style="margin:0;background:transparent"><img src="data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}" width="${width}" height="${height}"></body></html>`,
  );
  await page.waitForFunction(() => document.images[0].complete);
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width, height } });
}

function icoWithPng(png, size) {
  const header = Buffer.alloc(6 + 16);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(1, 4); // one image
  header.writeUInt8(size >= 256 ? 0 : size, 6);
  header.writeUInt8(size >= 256 ? 0 : size, 7);
  header.writeUInt16LE(1, 10); // planes
  header.writeUInt16LE(32, 12); // bits per pixel
  header.writeUInt32LE(png.length, 14);
  header.writeUInt32LE(22, 18);
  return Buffer.concat([header, png]);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage();
  const png = await render(page, "favicon.svg", 256, 256);
  writeFileSync(join(pub, "favicon.png"), png);
  writeFileSync(join(pub, "favicon.ico"), icoWithPng(await render(page, "favicon.svg", 64, 64), 64));
  writeFileSync(join(pub, "splash-logo.png"), await render(page, "splash-logo.svg", 720, 192));
} finally {
  await browser.close();
}
