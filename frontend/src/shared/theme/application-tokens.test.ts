import { describe, expect, it } from "vitest";
import { applicationTokens, chartColors, mixColors, namedColors, type SemanticTokens } from "./application-tokens";
import { torvanVisualTokens } from "./torvan-visual-tokens";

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

describe("semantic tokens", () => {
  // The published values of every computed token; the named colours follow from the palette.
  const computed: Array<[keyof SemanticTokens, string, string]> = [
    ["surface", "#ffffff", "#1d1e1f"],
    ["canvas", "#ffffff", "#1d1e1f"],
    ["input", "#ffffff", "#1d1e1f"],
    ["chrome", "#f4f5f6", "#2a2b2c"],
    ["raised", "#e7e8e9", "#373839"],
    ["shadow", "#e7e8e9", "#373839"],
    ["text", "#121314", "#f4f5f6"],
    ["brand", "#121314", "#f4f5f6"],
    ["muted", "#545556", "#f4f5f6"],
    ["inactiveTab", "#545556", "#dadbdc"],
    ["disabled", "#a5a5a6", "#6f7071"],
    ["scrollbarThumb", "#545556", "#777879"],
    ["divider", "#dadbdc", "#373839"],
    ["hover", "#d9edf0", "#192d31"],
    ["selectionBase", "#e7e8e9", "#2a2b2c"],
    ["selected", "#b9d4d9", "#223d42"],
    ["selectedHover", "#b9d4d9", "#223d42"],
    ["accent", "#008498", "#008498"],
    ["danger", "#c05354", "#c05354"],
    ["warning", "#e18337", "#e18337"],
    ["success", "#2f8250", "#2f8250"],
    ["floatingShadow", "0 6px 20px rgb(18 19 20 / 19%)", "0 6px 20px rgb(18 19 20 / 19%)"],
    ["modalShadow", "0 12px 40px rgb(18 19 20 / 38%)", "0 12px 40px rgb(18 19 20 / 38%)"],
    ["menuMark", "#1e1f20", "#1d1e1f"],
    ["menuMarkHover", "#2f3031", "#2a2b2c"],
    ["windowButton", "#ffffff", "#2a2b2c"],
    ["windowHover", "#f8f8f8", "#373839"],
    ["windowPressed", "#e2e2e2", "#1d1e1f"],
    ["windowBorder", "#b0b0b0", "#646566"],
    ["windowText", "#1d1d1f", "#f4f5f6"],
  ];

  it.each(computed)("%s is %s light and %s dark", (token, light, dark) => {
    expect(applicationTokens("light")[token]).toBe(light);
    expect(applicationTokens("dark")[token]).toBe(dark);
  });

  it("covers every token of both modes and carries the mode", () => {
    for (const mode of ["light", "dark"] as const) {
      const tokens = applicationTokens(mode);
      expect(tokens.mode).toBe(mode);
      expect(Object.keys(tokens).sort()).toEqual(["mode", ...computed.map(([token]) => token)].sort());
    }
  });

  it("paints the startup skeleton in the same colours as the mounted application", () => {
    // The document's skeleton is static CSS written before any script runs; this is its table.
    const skeleton: Array<[string, keyof SemanticTokens, string, string]> = [
      ["body", "surface", "#ffffff", "#1d1e1f"],
      ["header", "chrome", "#f4f5f6", "#2a2b2c"],
      ["location", "surface", "#ffffff", "#1d1e1f"],
      ["location-border", "windowBorder", "#b0b0b0", "#646566"],
      ["tabs", "chrome", "#f4f5f6", "#2a2b2c"],
      ["tab-border", "divider", "#dadbdc", "#373839"],
      ["tree", "surface", "#ffffff", "#1d1e1f"],
      ["divider", "divider", "#dadbdc", "#373839"],
      ["detail", "surface", "#ffffff", "#1d1e1f"],
    ];
    for (const [part, token, light, dark] of skeleton) {
      expect([part, applicationTokens("light")[token], applicationTokens("dark")[token]]).toEqual([part, light, dark]);
    }
  });

  it("lists the six chart colours in order", () => {
    expect(chartColors).toEqual([
      namedColors.teal,
      namedColors["gunmetal-blue"],
      namedColors.plum,
      namedColors["alarm-red"],
      namedColors["attention-orange"],
      namedColors["normal-green"],
    ]);
  });
});

describe("document custom properties", () => {
  const expected: Array<[string, keyof SemanticTokens]> = [
    ["--xq-url-bar-bg", "chrome"],
    ["--xq-pane-bar-bg", "chrome"],
    ["--xq-surface-main", "surface"],
    ["--xq-surface-panel", "chrome"],
    ["--xq-surface-raised", "raised"],
    ["--xq-surface-input", "input"],
    ["--xq-surface-selected", "selected"],
    ["--xq-surface-popout", "surface"],
    ["--xq-border", "divider"],
    ["--xq-border-popout", "divider"],
    ["--xq-text", "text"],
    ["--xq-text-secondary", "muted"],
    ["--xq-tab-inactive", "inactiveTab"],
    ["--xq-teal", "accent"],
    ["--xq-focus", "text"],
    ["--xq-table-row-band", "chrome"],
    ["--xq-table-row-hover", "hover"],
    ["--xq-node-object", "text"],
    ["--xq-node-variable", "text"],
    ["--xq-node-method", "text"],
    ["--xq-node-datatype", "text"],
    ["--xq-folder", "text"],
    ["--xq-graph-node-fill", "chrome"],
    ["--xq-graph-node-shadow", "shadow"],
    ["--xq-graph-node-outline", "text"],
    ["--xq-graph-node-text", "text"],
    ["--xq-graph-line", "text"],
    ["--xq-scrollbar-thumb", "scrollbarThumb"],
  ];

  it.each(["light", "dark"] as const)("has exactly the documented properties in %s", (mode) => {
    const properties = torvanVisualTokens(mode);
    const tokens = applicationTokens(mode);
    const want: Record<string, string> = {};
    for (const [property, token] of expected) want[property] = tokens[token] as string;
    chartColors.forEach((color, index) => (want[`--xq-chart-${index + 1}`] = color));
    expect(properties).toEqual(want);
  });

  it("follows the mode in every property whose token differs between modes", () => {
    const light = torvanVisualTokens("light");
    const dark = torvanVisualTokens("dark");
    const unchanged = Object.keys(light).filter((property) => light[property] === dark[property]);
    // Only the accent and the chart colours are the same in both modes.
    expect(unchanged.sort()).toEqual(["--xq-teal", ...chartColors.map((_, i) => `--xq-chart-${i + 1}`)].sort());
  });
});
