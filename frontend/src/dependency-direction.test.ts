import { describe, expect, it } from "vitest";

// Dependencies point one way: `bridge/` and `shared/` sit at the bottom and import no feature
// (nor the root, frame, workbench or bootstraps that compose features); a feature reaches another
// feature only through that feature's index module (or its model module, the part without
// components, so that what draws none of them loads none), never imports what composes it
// (`app/`), and no two folders import each other, however long the way round.

const bottomLayers = new Set(["bridge", "shared"]);
const compositionLayers = new Set(["app", "bootstrap", "workbench", ""]);

function importSpecifiers(source: string): string[] {
  const patterns = [
    /\b(?:import|export)\s[^'"`;]*?\sfrom\s*["']([^"']+)["']/g,
    /\bimport\s*["']([^"']+)["']/g,
    /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g,
  ];
  return patterns.flatMap((pattern) => [...source.matchAll(pattern)].map((match) => match[1]));
}

// `file` and the result are paths below src/, such as "log/log-history.ts".
function resolveRelative(file: string, specifier: string): string | undefined {
  if (!specifier.startsWith(".")) return undefined;
  const parts = file.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

function area(path: string): string {
  const parts = path.split("/");
  return parts.length > 1 ? parts[0] : "";
}

// An import of "../graph" names the folder (its index module) unless a file of that name sits
// at the top, as "app.ts" does.
function targetArea(target: string, files: Record<string, string>): string {
  if (target.includes("/")) return area(target);
  return `${target}.ts` in files || `${target}.tsx` in files ? "" : target;
}

function isIndexOf(target: string, feature: string): boolean {
  return target === feature || /^[^/]+\/(?:index|model)(\.tsx?)?$/.test(target);
}

// The folder cycles of the import graph, each as the folders on it in a fixed order, found as
// the strongly connected components (Tarjan) of the folder-level graph.
function folderCycles(edges: ReadonlyMap<string, ReadonlySet<string>>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of edges.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const component: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1) cycles.push(component.sort());
  };
  for (const node of [...edges.keys()].sort()) if (!index.has(node)) visit(node);
  return cycles;
}

function dependencyViolations(files: Record<string, string>): string[] {
  const violations: string[] = [];
  const edges = new Map<string, Set<string>>();
  for (const [file, source] of Object.entries(files)) {
    const from = area(file);
    for (const specifier of importSpecifiers(source)) {
      const target = resolveRelative(file, specifier);
      if (target === undefined || target.startsWith("..")) continue;
      const to = targetArea(target, files);
      if (to === from) continue;
      // A test composes its fixture the way a window does, so it may reach what composes its
      // feature; what it imports does not make the folders depend on each other.
      const isTest = /\.test\.tsx?$/.test(file);
      if (!isTest) {
        if (!edges.has(from)) edges.set(from, new Set());
        edges.get(from)!.add(to);
      }
      const isFeature = !bottomLayers.has(from) && !compositionLayers.has(from) && !isTest;
      if (isFeature && to === "app") {
        violations.push(`${file} imports ${specifier}: a feature does not import app/`);
      } else if (bottomLayers.has(from) && !bottomLayers.has(to)) {
        violations.push(`${file} imports ${specifier}: ${from}/ imports no feature`);
      } else if (
        !bottomLayers.has(from) &&
        !compositionLayers.has(from) &&
        !bottomLayers.has(to) &&
        !compositionLayers.has(to) &&
        !isIndexOf(target, to)
      ) {
        violations.push(`${file} imports ${specifier}: use ${to}/index instead`);
      }
    }
  }
  for (const cycle of folderCycles(edges)) violations.push(`the folders ${cycle.join(", ")} import each other`);
  return violations;
}

describe("dependencyViolations", () => {
  it.each([
    ["shared imports a feature", { "shared/ui.tsx": 'import { x } from "../log/log-history";' }, 1],
    ["bridge imports the frame", { "bridge/client.ts": 'import "../app/TorvanRoot";' }, 1],
    ["bridge loads a feature on demand", { "bridge/a.ts": 'const m = import("../graph/model");' }, 1],
    ["shared re-exports a feature", { "shared/a.ts": 'export { y } from "../settings/x";' }, 1],
    [
      "a feature reaches into another feature",
      { "graph/GraphPane.tsx": 'import {\n  node,\n} from "../address-space/tree-model";' },
      1,
    ],
    ["a type import counts too", { "log/a.ts": 'import type { X } from "../graph/graph-model";' }, 1],
    ["through the index module", { "graph/a.ts": 'import { n } from "../address-space/index";' }, 0],
    ["through the folder", { "graph/a.ts": 'import { n } from "../address-space";' }, 0],
    ["through the model module", { "graph/a.ts": 'import { n } from "../values/model";' }, 0],
    ["a module named like it deeper down", { "graph/a.ts": 'import { n } from "../values/editors/model";' }, 1],
    ["shared imports a feature's folder", { "shared/a.ts": 'import { n } from "../address-space";' }, 1],
    ["within a feature", { "graph/a.ts": 'import { n } from "./graph-model";' }, 0],
    ["a feature uses bridge and shared", { "log/a.ts": 'import "../bridge/client";\nimport "../shared/ui";' }, 0],
    ["shared uses bridge", { "shared/a.ts": 'import { c } from "../bridge/client";' }, 0],
    ["bootstraps compose features", { "bootstrap/b.tsx": 'import "../log/log-history";' }, 0],
    ["packages are not checked", { "shared/a.ts": 'import { Button } from "@mui/material";' }, 0],
    ["a feature uses the frame's theme", { "graph/a.ts": 'import { tokens } from "../app/theme";' }, 1],
    ["a feature loads the root on demand", { "log/a.ts": 'const root = import("../app/TorvanRoot");' }, 1],
    ["a test composes a window", { "values/a.test.tsx": 'import { register } from "../app/pickers";' }, 0],
    ["the workbench composes the frame", { "workbench/a.tsx": 'import { MainFrame } from "../app/frame";' }, 0],
    [
      "two features import each other",
      { "values/a.ts": 'import { p } from "../address-space";', "address-space/b.ts": 'import type { V } from "../values";' },
      1,
    ],
    [
      "three features import each other in a ring",
      {
        "graph/a.ts": 'import { m } from "../methods";',
        "methods/b.ts": 'import { v } from "../values";',
        "values/c.ts": 'import { g } from "../graph/index";',
      },
      1,
    ],
    [
      "two features import a third",
      { "graph/a.ts": 'import { v } from "../values";', "methods/b.ts": 'import { v } from "../values";' },
      0,
    ],
  ])("%s", (_name, files, count) => {
    expect(dependencyViolations(files)).toHaveLength(count);
  });
});

it("the web application's sources keep the dependency direction", () => {
  const sources = import.meta.glob<string>("./**/*.{ts,tsx}", {
    query: "?raw",
    import: "default",
    eager: true,
  });
  const files = Object.fromEntries(
    Object.entries(sources).map(([path, source]) => [path.replace(/^\.\//, ""), source]),
  );
  expect(Object.keys(files)).toContain("settings/application-settings.ts");
  expect(dependencyViolations(files)).toEqual([]);
});
