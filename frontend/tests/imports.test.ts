import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The page's modules import each other one way: no circle, counting type-only
// imports, re-exports and lazy imports, so a store or start-up path that loops
// back fails here.

const src = resolve(__dirname, "../src");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sourceFiles(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

const SPECIFIER =
  /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]*?\s+from\s+)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

/** The page modules a source file imports (relative specifiers, resolved like the bundler does). */
export function importsOf(file: string, text: string): string[] {
  const found = new Set<string>();
  for (const m of text.matchAll(SPECIFIER)) {
    const spec = m[1] ?? m[2];
    if (!spec.startsWith(".")) continue;
    const base = resolve(dirname(file), spec);
    const target = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")].find(
      (c) => /\.tsx?$/.test(c) && existsSync(c) && statSync(c).isFile(),
    );
    if (target) found.add(target);
  }
  return [...found];
}

/** Every import circle (strongly connected group of two or more modules, or a module importing itself). */
export function circles(graph: Map<string, string[]>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const group: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1 || (graph.get(v) ?? []).includes(v)) found.push(group.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

describe("module imports", () => {
  it("form no circle", () => {
    const files = sourceFiles(src);
    const graph = new Map(files.map((f) => [f, importsOf(f, readFileSync(f, "utf8"))]));
    expect(files.length).toBeGreaterThan(50);
    expect([...graph.values()].flat().length).toBeGreaterThan(files.length); // the reader finds the imports
    expect(circles(graph).map((group) => group.map((f) => relative(src, f)))).toEqual([]);
  });

  it("the reader sees every kind of import, and a circle is found", () => {
    const files = new Map([
      ["/p/a.ts", 'import type { B } from "./b";\nexport const a = 1;'],
      ["/p/b.ts", 'export { c } from "./c";\nexport type B = number;'],
      ["/p/c.ts", 'const lazy = () => import("./a");\nimport "./side";\nexport const c = 2;'],
      ["/p/d.ts", 'import { a } from "./a";'],
    ]);
    const graph = new Map(
      [...files].map(([f, text]) => [
        f,
        [...text.matchAll(SPECIFIER)].map((m) => resolve(dirname(f), `${m[1] ?? m[2]}.ts`)).filter((t) => files.has(t)),
      ]),
    );
    expect(circles(graph)).toEqual([["/p/a.ts", "/p/b.ts", "/p/c.ts"]]);
    graph.set("/p/c.ts", []);
    expect(circles(graph)).toEqual([]);
  });
});
