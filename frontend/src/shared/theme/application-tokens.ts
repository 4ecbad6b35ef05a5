// The one palette of the interface. Every colour a pane, the theme or an exported drawing uses is
// a named colour or a mix of two, so light and dark stay consistent by construction: change a
// named colour here and every token derived from it follows.

export type ColorMode = "light" | "dark";

export const namedColors = {
  white: "#ffffff",
  "chrome-soft": "#f4f5f6",
  "chrome-mid": "#e7e8e9",
  "chrome-deep": "#dadbdc",
  "chrome-dark-0": "#121314",
  "chrome-dark-1": "#1d1e1f",
  "chrome-dark-2": "#2a2b2c",
  "chrome-dark-3": "#373839",
  teal: "#008498",
  "gunmetal-blue": "#496f96",
  plum: "#9462a9",
  "alarm-red": "#c05354",
  "attention-orange": "#e18337",
  "normal-green": "#2f8250",
} as const;

export type NamedColor = keyof typeof namedColors;

export const chartColors: readonly string[] = Object.freeze([
  namedColors.teal,
  namedColors["gunmetal-blue"],
  namedColors.plum,
  namedColors["alarm-red"],
  namedColors["attention-orange"],
  namedColors["normal-green"],
]);

// The token weights serve drawings (exported graphs) that carry their own font; the MUI theme
// uses 400/500/700 so that the packaged variable font renders at its usual UI weights.
export const fontTokens = {
  ui: "var(--xq-font-ui)",
  mono: "var(--xq-font-mono)",
  weights: { regular: 380, medium: 480, bold: 590 },
  uiFeatures: "'kern' 1, 'calt' 1, 'cv03' 1, 'cv04' 1, 'ss07' 1",
  monoFeatures: "'kern' 1, 'calt' 1, 'cv02' 1, 'cv03' 1, 'cv06' 1, 'cv10' 1",
} as const;

const hexColor = /^#[0-9a-fA-F]{6}$/;

function channels(color: string): [number, number, number] {
  if (!hexColor.test(color)) {
    throw new Error(`Expected a colour written as # and six hexadecimal digits, got "${color}"`);
  }
  return [1, 3, 5].map((offset) => Number.parseInt(color.slice(offset, offset + 2), 16)) as [
    number,
    number,
    number,
  ];
}

/** Mixes `fraction` of colour b into colour a, channel by channel, halves rounded up. */
export function mixColors(a: string, b: string, fraction: number): string {
  const from = channels(a);
  const to = channels(b);
  return (
    "#" +
    from
      .map((channel, index) => {
        const exact = channel * (1 - fraction) + to[index]! * fraction;
        // Binary fractions put values such as 216.5 a hair below the half; snapping to a
        // micro-unit first makes "halves up" hold for the fractions the palette uses.
        const snapped = Math.round(exact * 1e6) / 1e6;
        return Math.floor(snapped + 0.5)
          .toString(16)
          .padStart(2, "0");
      })
      .join("")
  );
}

export interface SemanticTokens {
  mode: ColorMode;
  surface: string;
  canvas: string;
  input: string;
  chrome: string;
  raised: string;
  shadow: string;
  text: string;
  brand: string;
  muted: string;
  inactiveTab: string;
  disabled: string;
  scrollbarThumb: string;
  divider: string;
  hover: string;
  selectionBase: string;
  selected: string;
  selectedHover: string;
  accent: string;
  danger: string;
  warning: string;
  success: string;
  floatingShadow: string;
  modalShadow: string;
  menuMark: string;
  menuMarkHover: string;
  windowButton: string;
  windowHover: string;
  windowPressed: string;
  windowBorder: string;
  windowText: string;
}

function buildTokens(mode: ColorMode): SemanticTokens {
  const c = namedColors;
  const dark = mode === "dark";
  const surface = dark ? c["chrome-dark-1"] : c.white;
  const chrome = dark ? c["chrome-dark-2"] : c["chrome-soft"];
  const raised = dark ? c["chrome-dark-3"] : c["chrome-mid"];
  const text = dark ? c["chrome-soft"] : c["chrome-dark-0"];
  const softened = mixColors(text, surface, 0.28);
  const selectionBase = dark ? c["chrome-dark-2"] : c["chrome-mid"];
  const selected = mixColors(selectionBase, c.teal, 0.2);
  return {
    mode,
    surface,
    canvas: surface,
    input: surface,
    chrome,
    raised,
    shadow: raised,
    text,
    brand: text,
    muted: dark ? text : softened,
    inactiveTab: dark ? c["chrome-deep"] : softened,
    disabled: mixColors(text, surface, 0.62),
    scrollbarThumb: dark ? mixColors(surface, text, 0.42) : softened,
    divider: dark ? c["chrome-dark-3"] : c["chrome-deep"],
    hover: mixColors(surface, c.teal, 0.15),
    selectionBase,
    selected,
    selectedHover: selected,
    accent: c.teal,
    danger: c["alarm-red"],
    warning: c["attention-orange"],
    success: c["normal-green"],
    floatingShadow: "0 6px 20px rgb(18 19 20 / 19%)",
    modalShadow: "0 12px 40px rgb(18 19 20 / 38%)",
    menuMark: dark ? surface : "#1e1f20",
    menuMarkHover: dark ? chrome : "#2f3031",
    windowButton: dark ? chrome : c.white,
    windowHover: dark ? raised : "#f8f8f8",
    windowPressed: dark ? surface : "#e2e2e2",
    windowBorder: dark ? mixColors(raised, text, 0.24) : "#b0b0b0",
    windowText: dark ? c["chrome-soft"] : "#1d1d1f",
  };
}

const tokensByMode: Record<ColorMode, Readonly<SemanticTokens>> = {
  light: Object.freeze(buildTokens("light")),
  dark: Object.freeze(buildTokens("dark")),
};

/** The semantic colour tokens of a mode; the records are shared and frozen. */
export function applicationTokens(mode: ColorMode): Readonly<SemanticTokens> {
  return tokensByMode[mode];
}
