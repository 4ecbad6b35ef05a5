import { describe, expect, it } from "vitest";

// The bridge sits below every feature: it may use its own modules and the shared kit, nothing
// else, and no React.
const sources = import.meta.glob<string>(["../**/*.ts", "!../tests/**"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("bridge layering", () => {
  it("finds the bridge modules", () => {
    expect(Object.keys(sources)).toContain("../client.ts");
  });

  it.each(Object.entries(sources))("%s imports only bridge and shared modules", (_, source) => {
    const code = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
    const imports = [...code.matchAll(/\bfrom\s+["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']/g)].map(
      (match) => match[1] ?? match[2],
    );
    const outside = imports.filter((path) => !/^\.\/[^/]|^\.\.\/shared\//.test(path!));
    expect(outside).toEqual([]);
  });
});
