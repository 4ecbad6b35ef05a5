// What the log pane shows and selects, apart from React: filtering by level and category, the
// category list, the pane's width and the row selection of a multi-select log.

export const logLevels = ["debug", "info", "warning", "error", "fatal"] as const;
export type LogLevel = (typeof logLevels)[number];

export const defaultMinimumLevel: LogLevel = "info";

export const knownLogCategories = [
  "Network",
  "SecureChannel",
  "Session",
  "Server",
  "Client",
  "Application",
  "Security",
  "EventLoop",
  "PubSub",
  "Discovery",
] as const;

export interface FilterableEntry {
  level: string;
  category: string;
}

/** An unknown level ranks with "debug", so it is hidden unless everything is shown. */
export function levelRank(level: string): number {
  return Math.max(0, (logLevels as readonly string[]).indexOf(level));
}

export function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** "Debug+" … "Error+", "Fatal": each level and everything above it. */
export function levelChoiceLabel(level: LogLevel): string {
  return level === "fatal" ? capitalised(level) : `${capitalised(level)}+`;
}

export function filterLogEntries<T extends FilterableEntry>(
  entries: readonly T[],
  minimumLevel: string,
  hiddenCategories: ReadonlySet<string>,
): T[] {
  const minimum = levelRank(minimumLevel);
  return entries.filter(
    (entry) => levelRank(entry.level) >= minimum && !hiddenCategories.has(entry.category),
  );
}

/**
 * `next`, or `previous` when both hold the same entries in the same order. A batch of rows the
 * filters hide then leaves the shown rows as they were, and the grid does no work for them.
 */
export function keepSameEntries<T>(previous: readonly T[] | undefined, next: T[]): T[] {
  if (!previous || previous.length !== next.length) return next;
  for (let index = 0; index < next.length; index += 1) if (previous[index] !== next[index]) return next;
  return previous as T[];
}

export function categoryList(
  entries: readonly FilterableEntry[],
  knownCategories: readonly string[],
): string[] {
  const known = new Set(knownCategories);
  const others = new Set<string>();
  for (const entry of entries) if (!known.has(entry.category)) others.add(entry.category);
  return [...knownCategories, ...[...others].sort()];
}

/** The hidden set after the selector's value changed: every listed category not chosen. */
export function hiddenAfterSelection(
  categories: readonly string[],
  value: string | readonly string[],
): Set<string> {
  const chosen = new Set(typeof value === "string" ? value.split(",") : value);
  return new Set(categories.filter((category) => !chosen.has(category)));
}

export function categorySummary(categories: readonly string[], hidden: ReadonlySet<string>): string {
  const shown = categories.filter((category) => !hidden.has(category));
  if (shown.length === categories.length) return "All categories";
  if (shown.length === 0) return "No categories";
  if (shown.length === 1) return shown[0];
  return `${shown.length} categories`;
}

export function filtersDifferFromDefaults(minimumLevel: string, hidden: ReadonlySet<string>): boolean {
  return minimumLevel !== defaultMinimumLevel || hidden.size > 0;
}

export const compactPaneWidth = 760;

/**
 * Compact (the filters in the settings, a narrower fill column) below 760 px, or below the width
 * the full layout of these columns needs, so that a log with more columns (the MCP log) does not
 * push its controls out of the pane.
 */
export function isCompactWidth(width: number, fullContentWidth = 0): boolean {
  return width > 0 && width < Math.max(compactPaneWidth, fullContentWidth);
}

export interface WidthColumn {
  field: string;
  width?: number;
  minWidth?: number;
}

export function fillColumnMinimumWidth(compact: boolean): number {
  return compact ? 190 : 400;
}

export function minimumContentWidth(
  columns: readonly WidthColumn[],
  fillColumn: string,
  compact: boolean,
  userWidths: Readonly<Record<string, number>>,
): number {
  return contentWidth(columns, fillColumn, compact, (column) => userWidths[column.field] ?? column.width ?? column.minWidth ?? 100);
}

// The columns' widths added up, the fill column at its minimum, with the room around them.
function contentWidth(
  columns: readonly WidthColumn[],
  fillColumn: string,
  compact: boolean,
  widthOf: (column: WidthColumn) => number,
): number {
  let sum = 24;
  for (const column of columns) sum += column.field === fillColumn ? fillColumnMinimumWidth(compact) : widthOf(column);
  return sum;
}

/**
 * The least width of a column other than the fill column: the user's width, or a width the
 * column gives up down to its minimum when the pane is too narrow for it (the MCP log's), or its
 * width as it is.
 */
export function leastColumnWidth(column: WidthColumn, userWidths: Readonly<Record<string, number>>): number {
  const user = userWidths[column.field];
  if (user !== undefined) return user;
  const width = column.width ?? column.minWidth ?? 100;
  return column.minWidth !== undefined ? Math.min(width, column.minWidth) : width;
}

/**
 * The width below which the pane scrolls sideways: as `minimumContentWidth`, with every column
 * other than the fill column at its least width. The compact layout is still chosen by the full
 * widths, so a pane that has room for them keeps them.
 */
export function leastContentWidth(
  columns: readonly WidthColumn[],
  fillColumn: string,
  compact: boolean,
  userWidths: Readonly<Record<string, number>>,
): number {
  return contentWidth(columns, fillColumn, compact, (column) => leastColumnWidth(column, userWidths));
}

export interface LogSelection {
  readonly selected: ReadonlySet<number>;
  readonly anchor: number | null;
}

export const emptyLogSelection: LogSelection = { selected: new Set(), anchor: null };

export interface SelectionModifiers {
  shift: boolean;
  /** Control, or meta on macOS. */
  toggle: boolean;
}

export function selectRow(
  selection: LogSelection,
  shownIds: readonly number[],
  rowId: number,
  { shift, toggle }: SelectionModifiers,
): LogSelection {
  const anchorIndex = selection.anchor === null ? -1 : shownIds.indexOf(selection.anchor);
  const rowIndex = shownIds.indexOf(rowId);
  if (shift && anchorIndex >= 0 && rowIndex >= 0) {
    const range = shownIds.slice(Math.min(anchorIndex, rowIndex), Math.max(anchorIndex, rowIndex) + 1);
    const selected = new Set(toggle ? selection.selected : []);
    for (const id of range) selected.add(id);
    return { selected, anchor: selection.anchor };
  }
  if (toggle) {
    const selected = new Set(selection.selected);
    if (selected.has(rowId)) selected.delete(rowId);
    else selected.add(rowId);
    return { selected, anchor: rowId };
  }
  return { selected: new Set([rowId]), anchor: rowId };
}

export function selectAllRows(shownIds: readonly number[], focusedId: number | null): LogSelection {
  return { selected: new Set(shownIds), anchor: focusedId };
}

/** Shift + arrow: the neighbouring row joins as by a shift-click; null when there is none. */
export function extendToNeighbour(
  selection: LogSelection,
  shownIds: readonly number[],
  fromId: number,
  step: 1 | -1,
  toggle: boolean,
): { selection: LogSelection; focusId: number } | null {
  const index = shownIds.indexOf(fromId);
  if (index < 0) return null;
  const focusId = shownIds[index + step];
  if (focusId === undefined) return null;
  return { selection: selectRow(selection, shownIds, focusId, { shift: true, toggle }), focusId };
}

export function selectForContextMenu(selection: LogSelection, rowId: number): LogSelection {
  return selection.selected.has(rowId) ? selection : { selected: new Set([rowId]), anchor: rowId };
}

/** Rows no longer shown leave the selection; the same object comes back when none leave. */
export function pruneSelection(selection: LogSelection, shownIds: readonly number[]): LogSelection {
  // The pane asks at every render, which a followed log makes once a second or more: with
  // nothing selected there is nothing to look up, and no set of every shown row to build.
  if (selection.selected.size === 0) return selection;
  const shown = new Set(shownIds);
  let left = false;
  for (const id of selection.selected) if (!shown.has(id)) left = true;
  if (!left) return selection;
  return {
    selected: new Set([...selection.selected].filter((id) => shown.has(id))),
    anchor: selection.anchor,
  };
}
