// The log table's own windowing, apart from React: which rows a view at a scroll offset draws,
// which node of the fixed row pool draws each of them, whether the view follows the newest row,
// where the reader's rows went after older ones were dropped, the columns' widths, and where
// the keyboard moves the focused cell.
//
// The table keeps a fixed pool of row nodes: a row keeps its node while it stays in view, and a
// row coming into view takes the node of one that left, so no node is made or dropped while
// rows arrive or the view scrolls.

export interface RowWindow {
  /** The first row drawn. */
  first: number;
  /** One past the last row drawn. */
  end: number;
}

/** Rows drawn beyond each edge of the view, so a small scroll shows rows already laid out. */
export const overscanRows = 3;

/** Nodes enough for every row a view of this height can touch, plus the overscan at both ends. */
export function rowPoolSize(viewHeight: number, rowHeight: number, overscan = overscanRows): number {
  return Math.max(1, Math.ceil(Math.max(0, viewHeight) / rowHeight) + 1 + 2 * overscan);
}

export function rowWindow(
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  rowCount: number,
  overscan = overscanRows,
): RowWindow {
  if (rowCount <= 0) return { first: 0, end: 0 };
  const top = Math.min(Math.max(0, scrollTop), Math.max(0, rowCount * rowHeight - viewHeight));
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const lastTouched = Math.ceil((top + Math.max(0, viewHeight)) / rowHeight);
  const end = Math.min(rowCount, lastTouched + overscan, first + rowPoolSize(viewHeight, rowHeight, overscan));
  return { first, end: Math.max(first, end) };
}

/** The scroll offset that shows the last row at the view's bottom edge. */
export function bottomScrollTop(rowCount: number, rowHeight: number, viewHeight: number): number {
  return Math.max(0, rowCount * rowHeight - viewHeight);
}

export interface PooledRow {
  /** The pool node that draws the row, the same one for as long as the row stays drawn. */
  slot: number;
  index: number;
  id: number;
}

/**
 * The pool nodes of the window's rows, in the window's order. A row that was drawn keeps its
 * node; a row that comes into the window takes a node that a row leaving it gave up. So a view
 * scrolled by a row, or a full log that drops its oldest row for a new one, hands one node a new
 * row and leaves the others as they were.
 */
export function pooledRows(
  previous: ReadonlyMap<number, number>,
  ids: readonly number[],
  { first, end }: RowWindow,
  poolSize: number,
): PooledRow[] {
  const rows: PooledRow[] = [];
  const taken = new Set<number>();
  const waiting: number[] = [];
  for (let index = first; index < end; index += 1) {
    const id = ids[index];
    const slot = previous.get(id);
    if (slot !== undefined && slot < poolSize && !taken.has(slot)) {
      taken.add(slot);
      rows.push({ slot, index, id });
    } else {
      waiting.push(rows.length);
      rows.push({ slot: -1, index, id });
    }
  }
  // The nodes that rows leaving the window gave up go first, so the pool makes a node only when
  // the window holds more rows than before.
  const held = new Set(previous.values());
  const given = [...held].filter((slot) => slot < poolSize && !taken.has(slot)).sort((a, b) => a - b);
  let unused = 0;
  for (const position of waiting) {
    let slot = given.shift();
    if (slot === undefined) {
      while (taken.has(unused) || held.has(unused)) unused += 1;
      slot = unused;
    }
    taken.add(slot);
    rows[position] = { ...rows[position], slot };
  }
  return rows;
}

export interface FollowState {
  atEnd: boolean;
  lastTop: number;
}

/**
 * The reader's own scrolling decides whether the view follows: at the bottom (within a row) it
 * follows, scrolled up it stays where it is. Rows that come while the view is short of the end
 * for a moment are not a scroll up; only a smaller offset than the last one is.
 */
export function followAfterScroll(
  state: FollowState,
  top: number,
  clientHeight: number,
  scrollHeight: number,
  rowHeight: number,
): FollowState {
  if (top + clientHeight >= scrollHeight - rowHeight) return { atEnd: true, lastTop: top };
  if (top < state.lastTop) return { atEnd: false, lastTop: top };
  return { atEnd: state.atEnd, lastTop: top };
}

/**
 * Where the row at the top of a reader's view went after the shown rows changed (older rows
 * dropped from a full history, a filter changed): its new index, or null when it is no longer
 * shown. Rows leave from the start and come at the end, so the search starts where the row
 * was and goes back.
 */
export function keptRowIndex(rowId: number, previousIndex: number, ids: readonly number[]): number | null {
  for (let index = Math.min(previousIndex, ids.length - 1); index >= 0; index -= 1) {
    if (ids[index] === rowId) return index;
  }
  const later = ids.indexOf(rowId, previousIndex + 1);
  return later < 0 ? null : later;
}

export interface ColumnSize {
  field: string;
  width?: number;
  minWidth?: number;
}

/** A column's width when it names none. */
export const defaultColumnWidth = 100;
/** The narrowest a column can be dragged to. */
export const narrowestColumnWidth = 50;

/**
 * Every column's width for a view `available` pixels wide: the user's width or the column's
 * own, and the fill column the rest, never below its minimum.
 */
export function columnWidths(
  columns: readonly ColumnSize[],
  fillColumn: string,
  fillMinimum: number,
  userWidths: Readonly<Record<string, number>>,
  available: number,
): number[] {
  const fixed = columns.map((column) =>
    column.field === fillColumn ? 0 : (userWidths[column.field] ?? column.width ?? column.minWidth ?? defaultColumnWidth),
  );
  // Too narrow for the fill column's minimum: the columns with a minimum below their width (and
  // no width of the user's) give up room, each in proportion to what it can give, before the
  // table runs past its view.
  const least = columns.map((column, index) =>
    column.field === fillColumn || userWidths[column.field] !== undefined || column.minWidth === undefined
      ? fixed[index]
      : Math.min(fixed[index], column.minWidth),
  );
  const taken = fixed.reduce((sum, width) => sum + width, 0);
  const short = taken + fillMinimum - Math.floor(available);
  const slack = fixed.reduce((sum, width, index) => sum + width - least[index], 0);
  const widths =
    available > 0 && short > 0 && slack > 0
      ? fixed.map((width, index) => width - Math.ceil(((width - least[index]) * Math.min(short, slack)) / slack))
      : fixed;
  const rest = widths.reduce((sum, width) => sum + width, 0);
  return columns.map((column, index) =>
    column.field === fillColumn ? Math.max(fillMinimum, Math.floor(available - rest)) : widths[index],
  );
}

export interface CellPosition {
  row: number;
  column: number;
}

export type CellMoveKey = "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight" | "Home" | "End" | "PageUp" | "PageDown";

const moveKeys: ReadonlySet<string> = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);

export function isCellMoveKey(key: string): key is CellMoveKey {
  return moveKeys.has(key);
}

/**
 * The cell the focus moves to: arrows by one cell, Home and End to the row's first and last cell
 * (with control, to the first and last row), Page Up and Down by a view of rows. The focus stays
 * within the table.
 */
export function movedCell(
  key: CellMoveKey,
  control: boolean,
  { row, column }: CellPosition,
  rowCount: number,
  columnCount: number,
  rowsPerView: number,
): CellPosition {
  const lastRow = Math.max(0, rowCount - 1);
  const lastColumn = Math.max(0, columnCount - 1);
  const page = Math.max(1, rowsPerView);
  const clampRow = (value: number) => Math.min(lastRow, Math.max(0, value));
  switch (key) {
    case "ArrowUp":
      return { row: clampRow(row - 1), column };
    case "ArrowDown":
      return { row: clampRow(row + 1), column };
    case "ArrowLeft":
      return { row, column: Math.max(0, column - 1) };
    case "ArrowRight":
      return { row, column: Math.min(lastColumn, column + 1) };
    case "Home":
      return control ? { row: 0, column: 0 } : { row, column: 0 };
    case "End":
      return control ? { row: lastRow, column: lastColumn } : { row, column: lastColumn };
    case "PageUp":
      return { row: clampRow(row - page), column };
    case "PageDown":
      return { row: clampRow(row + page), column };
  }
}

/** The scroll offset that brings a row whole into a view, or the offset as it is when it is in. */
export function scrollTopShowing(index: number, rowHeight: number, scrollTop: number, viewHeight: number): number {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewHeight) return Math.max(0, top + rowHeight - viewHeight);
  return scrollTop;
}
