import { describe, expect, it } from "vitest";

// Dependencies point one way: `bridge/` and `shared/` sit at the bottom and import no feature
// (nor the root, frame or bootstraps that compose features); a feature reaches another feature
// only through that feature's index module.

const bottomLayers = new Set(["bridge", "shared"]);
const compositionLayers = new Set(["app", "bootstrap", ""]);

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

function isIndexOf(target: string, feature: string): boolean {
  return target === feature || /^[^/]+\/index(\.tsx?)?$/.test(target);
}

function dependencyViolations(files: Record<string, string>): string[] {
  const violations: string[] = [];
  for (const [file, source] of Object.entries(files)) {
    const from = area(file);
    for (const specifier of importSpecifiers(source)) {
      const target = resolveRelative(file, specifier);
      if (target === undefined || target.startsWith("..")) continue;
      const to = area(target);
      if (to === from) continue;
      if (bottomLayers.has(from) && !bottomLayers.has(to)) {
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
    ["within a feature", { "graph/a.ts": 'import { n } from "./graph-model";' }, 0],
    ["a feature uses bridge and shared", { "log/a.ts": 'import "../bridge/client";\nimport "../shared/ui";' }, 0],
    ["shared uses bridge", { "shared/a.ts": 'import { c } from "../bridge/client";' }, 0],
    ["bootstraps compose features", { "bootstrap/b.tsx": 'import "../log/log-history";' }, 0],
    ["packages are not checked", { "shared/a.ts": 'import { Button } from "@mui/material";' }, 0],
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
