// Builds the page from the current sources into a folder of its own and runs
// the browser tests against it, one file at a time.
//   VELMORRA_E2E_OUT   where the build and the screenshots go (default frontend/e2e-output)
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const here = fileURLToPath(new URL(".", import.meta.url));
const root = resolve(here, "..");
const out = resolve(process.env.VELMORRA_E2E_OUT ?? join(root, "e2e-output"));
const dist = join(out, "dist");

await build({ root, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });

const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .sort()
  .map((f) => join(here, f));
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], {
  stdio: "inherit",
  env: { ...process.env, VELMORRA_PAGE_DIST: dist, VELMORRA_SCREENSHOT_DIR: join(out, "screenshots") },
});
console.log(`screenshots: ${join(out, "screenshots")}`);
process.exit(result.status ?? 1);
