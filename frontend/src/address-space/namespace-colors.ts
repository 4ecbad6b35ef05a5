// Which namespace a node belongs to and how panes mark it: the namespace entries a field
// offers, the colour rule that applies to a node, and the row colours mixed from that colour.
import { applicationTokens, chartColors, mixColors, type ColorMode } from "../shared/theme";

export interface NamespaceEntry {
  readonly index: number;
  readonly uri: string;
}

export interface NamespaceColorRule {
  readonly uri: string;
  readonly color: string;
  readonly enabled: boolean;
}

export interface RowColors {
  readonly background: string;
  readonly hover: string;
  readonly selected: string;
}

export const namespaceColorPalette: readonly string[] = chartColors;

export const standardNamespace: NamespaceEntry = Object.freeze({ index: 0, uri: "http://opcfoundation.org/UA/" });

export const maximumNamespaceIndex = 65535;

export function withStandardNamespaceColor(
  rules: readonly NamespaceColorRule[],
  color: string,
): NamespaceColorRule[] {
  if (rules.some((rule) => rule.uri === standardNamespace.uri)) return [...rules];
  return [{ uri: standardNamespace.uri, color, enabled: true }, ...rules];
}

// Only the plain forms carry a namespace index; "nsu=" and "svr=" forms name another server's
// or an unresolved namespace and get no colour.
const namespacedNodeId = /^ns=(\d+);(?=[isgb]=)/;
const plainNodeId = /^[isgb]=/;
const colorRule = /^#[0-9a-fA-F]{6}$/;

export function nodeNamespaceColor(
  node: { readonly nodeId: string; readonly isRemote?: boolean },
  namespaces: readonly NamespaceEntry[],
  rules: readonly NamespaceColorRule[],
): string | undefined {
  if (node.isRemote) return undefined;
  const prefix = namespacedNodeId.exec(node.nodeId);
  if (prefix === null && !plainNodeId.test(node.nodeId)) return undefined;
  const index = prefix === null ? 0 : Number(prefix[1]);
  const uri = namespaces.find((entry) => entry.index === index)?.uri ?? (index === 0 ? standardNamespace.uri : undefined);
  if (uri === undefined) return undefined;
  const color = rules.find((rule) => rule.enabled && rule.uri === uri)?.color;
  return color !== undefined && colorRule.test(color) ? color : undefined;
}

export function namespaceRowColors(mode: ColorMode, color?: string): RowColors {
  const tokens = applicationTokens(mode);
  if (color === undefined) return { background: tokens.surface, hover: tokens.hover, selected: tokens.selected };
  const background = mixColors(tokens.surface, color, mode === "dark" ? 0.2 : 0.14);
  return {
    background,
    hover: mixColors(background, color, 0.15),
    selected: mixColors(tokens.selectionBase, color, 0.2),
  };
}

// The namespace field's options and its reading of typed text.

export const namespaceFieldError = "Choose a namespace or enter an index from 0 to 65535";

export function namespaceOptions(entries: readonly NamespaceEntry[]): NamespaceEntry[] {
  const options = entries.some((entry) => entry.index === 0) ? [...entries] : [standardNamespace, ...entries];
  return options.sort((a, b) => a.index - b.index);
}

export function namespaceOptionText(option: NamespaceEntry): string {
  return `${option.index} · ${option.uri === "" ? "Unknown namespace" : option.uri}`;
}

export function currentNamespaceOption(options: readonly NamespaceEntry[], value: number): NamespaceEntry {
  return options.find((option) => option.index === value) ?? { index: value, uri: "" };
}

export function parseNamespaceText(text: string, options: readonly NamespaceEntry[]): number | undefined {
  const trimmed = text.trim();
  if (/^\d+$/.test(trimmed)) {
    const index = Number(trimmed);
    return index <= maximumNamespaceIndex ? index : undefined;
  }
  return options.find((option) => option.uri === text || namespaceOptionText(option) === text)?.index;
}

export function filterNamespaceOptions(
  options: readonly NamespaceEntry[],
  text: string,
  editing: boolean,
  current: NamespaceEntry,
): NamespaceEntry[] {
  if (!editing || text === namespaceOptionText(current)) return [...options];
  const query = text.trim().toLowerCase();
  const matches = options.filter(
    (option) => String(option.index).includes(query) || option.uri.toLowerCase().includes(query),
  );
  const typed = parseNamespaceText(text, options);
  if (typed !== undefined && !options.some((option) => option.index === typed)) {
    matches.push({ index: typed, uri: "" });
  }
  return matches;
}

const nodeClassNames: Readonly<Record<number, string>> = {
  1: "Object",
  2: "Variable",
  4: "Method",
  8: "ObjectType",
  16: "VariableType",
  32: "ReferenceType",
  64: "DataType",
  128: "View",
};

export function nodeClassName(nodeClass: number): string {
  return nodeClassNames[nodeClass] ?? `NodeClass ${nodeClass}`;
}

export const folderTypeId = "i=61";

// ---- The tree settings draft ---------------------------------------------------------------

export interface NamespaceColorDraftRow {
  readonly index: number;
  readonly uri: string;
  readonly color: string;
  readonly enabled: boolean;
}

/**
 * One row per namespace of the array (namespace 0 always): the saved rule for its URI, else
 * disabled in the palette colour of its index; namespace 0 is on in the standard colour unless
 * a saved rule says otherwise.
 */
export function namespaceColorDraft(
  namespaces: readonly NamespaceEntry[],
  rules: readonly NamespaceColorRule[],
  standardColor: string,
): NamespaceColorDraftRow[] {
  return namespaceOptions(namespaces).map((entry) => {
    const uri = entry.index === 0 && entry.uri === "" ? standardNamespace.uri : entry.uri;
    const saved = rules.find((rule) => rule.uri === uri);
    if (saved) return { index: entry.index, uri, color: saved.color, enabled: saved.enabled };
    if (entry.index === 0) return { index: 0, uri, color: standardColor, enabled: true };
    return {
      index: entry.index,
      uri,
      color: namespaceColorPalette[entry.index % namespaceColorPalette.length],
      enabled: false,
    };
  });
}

/** The saved rules with the draft's rows put over them, or undefined when nothing changed. */
export function applyNamespaceColorDraft(
  rules: readonly NamespaceColorRule[],
  initial: readonly NamespaceColorDraftRow[],
  draft: readonly NamespaceColorDraftRow[],
): NamespaceColorRule[] | undefined {
  const changed = draft.filter((row, position) => {
    const before = initial[position];
    return !before || before.color !== row.color || before.enabled !== row.enabled;
  });
  if (changed.length === 0) return undefined;
  const next = rules.map((rule) => ({ ...rule }));
  for (const row of changed) {
    const rule = { uri: row.uri, color: row.color, enabled: row.enabled };
    const position = next.findIndex((entry) => entry.uri === row.uri);
    if (position >= 0) next[position] = rule;
    else next.push(rule);
  }
  return next;
}
