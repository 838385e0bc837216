import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(__dirname, "..");

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

describe("page sources", () => {
  const sources = [...files(join(root, "src")), join(root, "index.html")].filter((f) =>
    /\.(tsx?|html|js|mjs)$/.test(f),
  );

  it("render outside text as text only: no markup sinks anywhere", () => {
    const sinks =
      /innerHTML|outerHTML|dangerouslySetInnerHTML|insertAdjacentHTML|document\.write|createContextualFragment/;
    const offenders = sources.filter((f) => sinks.test(readFileSync(f, "utf8")));
    expect(sources.length).toBeGreaterThan(10);
    expect(offenders).toEqual([]);
  });

  it("emit qm-ready in the entry module right after render, not from an effect or frame", () => {
    const main = readFileSync(join(root, "src/main.tsx"), "utf8");
    const lines = main.split("\n").filter((l) => !l.trim().startsWith("//"));
    const render = lines.findIndex((l) => /^render\(/.test(l));
    const ready = lines.findIndex((l) => /^emitEvent\(EVENT_READY\)/.test(l));
    expect(render).toBeGreaterThan(-1);
    expect(ready).toBe(render + 1);
  });
});
