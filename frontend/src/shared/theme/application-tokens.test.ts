import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { applicationTokens, chartColors, mixColors, namedColors, type ColorMode, type SemanticTokens } from "./application-tokens";
import { createTorvanTheme } from "./theme";
import { torvanVisualTokens } from "./torvan-visual-tokens";
import { contrastRatio as contrast } from "./contrast-ratio.test-support";

describe("mixColors", () => {
  it.each([
    ["#121314", "#ffffff", 0.28, "#545556"],
    ["#e7e8e9", "#008498", 0.2, "#b9d4d9"],
    ["#ffffff", "#008498", 0.15, "#d9edf0"],
    ["#000000", "#ffffff", 0, "#000000"],
    ["#000000", "#ffffff", 1, "#ffffff"],
    // 1 × 0.5 = 0.5 exactly: halves round up.
    ["#000000", "#010101", 0.5, "#010101"],
    ["#000000", "#030303", 0.5, "#020202"],
    ["#ABCDEF", "#abcdef", 0.3, "#abcdef"],
  ])("%s mixed with %s at %d is %s", (a, b, t, mixed) => {
    expect(mixColors(a, b, t)).toBe(mixed);
  });

  it.each(["#fff", "121314", "#12131g", "rgb(0 0 0)", ""])("refuses the colour %j", (color) => {
    expect(() => mixColors(color, "#ffffff", 0.5)).toThrow(/six hexadecimal digits/);
  });
});

const modes: readonly ColorMode[] = ["light", "dark"];
const hexColor = /^#[0-9a-f]{6}$/;

describe("semantic tokens", () => {
  it("give both modes the same tokens, each a colour or a shadow, and carry the mode", () => {
    const keys = Object.keys(applicationTokens("light")).sort();
    for (const mode of modes) {
      const tokens = applicationTokens(mode);
      expect(tokens.mode).toBe(mode);
      expect(Object.keys(tokens).sort()).toEqual(keys);
      for (const [token, value] of Object.entries(tokens)) {
        if (token === "mode") continue;
        expect([token, token.endsWith("Shadow") ? /^0 \d+px \d+px rgb\(/.test(value) : hexColor.test(value)]).toEqual([token, true]);
      }
    }
  });

  it.each(modes)("keep text readable on every background of %s, and the faint colours fainter", (mode) => {
    const t = applicationTokens(mode);
    const backgrounds: Array<keyof SemanticTokens> = ["surface", "canvas", "input", "chrome", "raised", "hover", "selected"];
    for (const background of backgrounds) {
      for (const text of ["text", "muted", "inactiveTab"] as const) {
        expect([text, background, contrast(t[text], t[background]) >= 4.5]).toEqual([text, background, true]);
      }
    }
    expect(contrast(t.windowText, t.windowButton)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(t.disabled, t.surface)).toBeLessThan(contrast(t.muted, t.surface));
    expect(contrast(t.disabled, t.surface)).toBeGreaterThan(2);
    for (const signal of ["accent", "danger", "warning", "success"] as const) {
      expect([signal, contrast(t[signal], t.surface) >= 2.5]).toEqual([signal, true]);
    }
  });

  it.each(modes)("tell hover, selection, divider and surface apart in %s", (mode) => {
    const t = applicationTokens(mode);
    expect(new Set([t.surface, t.hover, t.selected]).size).toBe(3);
    expect(contrast(t.divider, t.surface)).toBeGreaterThan(1.2);
    expect(t.selectedHover).toBe(t.selected);
  });

  it("follow the mode: light is dark text on a light surface, dark the reverse", () => {
    const light = applicationTokens("light");
    const dark = applicationTokens("dark");
    expect(contrast(light.surface, "#ffffff")).toBeLessThan(contrast(dark.surface, "#ffffff"));
    expect(contrast(light.text, "#000000")).toBeLessThan(contrast(dark.text, "#000000"));
  });

  it("offer six distinct chart colours from the palette, each visible on both surfaces", () => {
    const palette = new Set<string>(Object.values(namedColors));
    expect(new Set(chartColors).size).toBe(6);
    for (const color of chartColors) {
      expect(palette.has(color)).toBe(true);
      for (const mode of modes) expect([color, mode, contrast(color, applicationTokens(mode).surface) >= 2.5]).toEqual([color, mode, true]);
    }
  });
});

// Vitest runs in the frontend folder.
const frontendRoot = process.cwd();

function sourceFiles(folder: string): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(path));
    else if (/\.(ts|tsx|css)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) found.push(path);
  }
  return found;
}

// Every name a stylesheet or a component reads with var(--xq-…) and no fallback of its own.
function propertiesRead(texts: readonly string[]): Set<string> {
  const read = new Set<string>();
  for (const text of texts) for (const [, name] of text.matchAll(/var\((--xq-[a-z0-9-]+)\)/g)) read.add(name!);
  return read;
}

// Names written as declarations or style keys; they hold the same in both modes.
function propertiesWrittenOutsideTheTokens(texts: readonly string[]): Set<string> {
  const written = new Set<string>();
  for (const text of texts) {
    for (const [, name] of text.matchAll(/(?:^|[\s{;])(--xq-[a-z0-9-]+)\s*:/gm)) written.add(name!);
    for (const [, name] of text.matchAll(/["'](--xq-[a-z0-9-]+)["']\s*:/g)) written.add(name!);
  }
  return written;
}

// Custom-property keys anywhere in the theme's global style overrides.
function baselineProperties(mode: ColorMode): Set<string> {
  const found = new Set<string>();
  const walk = (value: unknown) => {
    if (value === null || typeof value !== "object") return;
    for (const [key, inner] of Object.entries(value)) {
      if (key.startsWith("--xq-")) found.add(key);
      walk(inner);
    }
  };
  walk(createTorvanTheme(mode).components?.MuiCssBaseline?.styleOverrides);
  return found;
}

describe("document custom properties", () => {
  const texts = [readFileSync(resolve(frontendRoot, "index.template.html"), "utf8"), ...sourceFiles(resolve(frontendRoot, "src")).map((path) => readFileSync(path, "utf8"))];

  it.each(modes)("give every property the page reads a value in %s", (mode) => {
    const defined = new Set([...Object.keys(torvanVisualTokens(mode)), ...baselineProperties(mode), ...propertiesWrittenOutsideTheTokens(texts)]);
    const read = propertiesRead(texts);
    expect(read.size).toBeGreaterThan(10);
    expect([...read].filter((name) => !defined.has(name))).toEqual([]);
  });

  // The MUI theme is made without CSS variables (much cheaper to build at start-up), so a
  // `--mui-…` property would resolve to nothing: the page reads its colours from its own tokens.
  it("read no MUI custom property, which the theme does not define", () => {
    const read = new Set(texts.flatMap((text) => [...text.matchAll(/var\((--mui-[A-Za-z0-9-]+)/g)].map((match) => match[1]!)));
    expect([...read]).toEqual([]);
    expect(Object.keys(createTorvanTheme("dark")).includes("vars")).toBe(false);
  });

  it("hold a colour for every property in both modes, and only the accent, alarm and chart colours stay alike", () => {
    const light = torvanVisualTokens("light");
    const dark = torvanVisualTokens("dark");
    expect(Object.keys(dark).sort()).toEqual(Object.keys(light).sort());
    for (const values of [light, dark]) for (const [property, value] of Object.entries(values)) expect([property, hexColor.test(value)]).toEqual([property, true]);
    const alike = Object.keys(light).filter((property) => light[property] === dark[property]);
    expect(alike.sort()).toEqual(["--xq-teal", "--xq-danger", "--xq-warning", ...chartColors.map((_, i) => `--xq-chart-${i + 1}`)].sort());
  });
});
