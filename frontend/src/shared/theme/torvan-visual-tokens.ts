// The semantic tokens as document custom properties, for the global stylesheet's classes, which
// cannot read the MUI theme. The theme writes this map onto `html` for the effective mode.
import { applicationTokens, chartColors, type ColorMode, type SemanticTokens } from "./application-tokens";

const propertyTokens: ReadonlyArray<readonly [string, keyof SemanticTokens]> = [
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
  ["--xq-danger", "danger"],
  ["--xq-warning", "warning"],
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

export type VisualTokens = Readonly<Record<string, string>>;

/** Custom property name → colour for a mode. */
export function torvanVisualTokens(mode: ColorMode): VisualTokens {
  const tokens = applicationTokens(mode);
  const properties: Record<string, string> = {};
  for (const [property, token] of propertyTokens) {
    properties[property] = tokens[token] as string;
  }
  chartColors.forEach((color, index) => {
    properties[`--xq-chart-${index + 1}`] = color;
  });
  return Object.freeze(properties);
}
