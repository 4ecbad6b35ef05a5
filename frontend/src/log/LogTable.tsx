// The log's table, drawn as plain elements with a windowing of its own: a fixed pool of row
// nodes (log-view.ts) shows the rows in view, a row keeping its node while it stays there. A
// followed log gets rows several times a second for hours; the data grid's rows, scrolled while
// visible, made WebKit's own memory grow by megabytes a minute, where plain rows keep it flat.
//
// It keeps what the log had from the grid: the grid roles with aria-rowcount and aria-rowindex,
// column headers that resize by dragging their edge, one focusable cell moved by the keyboard,
// a tooltip on each cell, the text for an empty log, and the newest row followed unless the
// reader scrolled up. Selection is the pane's: the table marks the rows it is told are selected
// and hands clicks and keys to the pane first.
import {
  memo,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import { tableRowHeight } from "../shared/components/grid-density";
import { shownLogText } from "./log-text";
import {
  bottomScrollTop,
  columnWidths,
  followAfterScroll,
  isCellMoveKey,
  keptRowIndex,
  movedCell,
  narrowestColumnWidth,
  pooledRows,
  rowWindow,
  rowPoolSize,
  scrollTopShowing,
  type FollowState,
  type RowWindow,
} from "./log-view";

export interface LogColumn<R> {
  field: string;
  headerName?: string;
  width?: number;
  minWidth?: number;
  flex?: number;
  /** The text a cell shows (and its tooltip), from the row's value of the field. */
  valueFormatter?: (value: never, row: R) => unknown;
  /** A cell drawn by the column itself; it has no tooltip of the table's. */
  renderCell?: (params: { value: unknown; row: R }) => ReactNode;
}

export interface LogTableProps<R> {
  label: string;
  rows: readonly R[];
  /** The rows' ids, in the rows' order. */
  ids: readonly number[];
  columns: readonly LogColumn<R>[];
  fillColumn: string;
  fillMinimumWidth: number;
  userWidths: Readonly<Record<string, number>>;
  selected: ReadonlySet<number>;
  noRowsLabel: string;
  rowClassName: (row: R) => string;
  /** What the fill column's header holds after its title. */
  headerControls: ReactNode;
  onColumnWidthChange: (field: string, width: number) => void;
  onCellClick: (id: number, event: MouseEvent) => void;
  /**
   * A key on the focused cell, before the table's own moves: false when the pane leaves it to
   * the table, true when it handled it, or the id of the row the focus moves to.
   */
  onCellKeyDown: (id: number, event: KeyboardEvent) => boolean | number;
}

// The view's height before the table was laid out (and in a document without layout): rows
// enough for a tall window, so a first frame is never short of rows.
const unmeasuredViewHeight = 720;

interface Box {
  height: number;
  width: number;
  scrollbar: number;
}

interface CellFocus {
  id: number;
  field: string;
}

const cellOf = (target: EventTarget | null) =>
  target instanceof Element ? (target.closest('[role="gridcell"]') as HTMLElement | null) : null;

function cellFocusOf(cell: HTMLElement | null): CellFocus | null {
  const row = cell?.parentElement;
  const field = cell?.dataset.field;
  if (!row?.dataset.id || field === undefined) return null;
  return { id: Number(row.dataset.id), field };
}

interface RowProps<R> {
  row: R;
  id: number;
  index: number;
  selected: boolean;
  className: string;
  columns: readonly LogColumn<R>[];
  widths: readonly number[];
  width: number;
  /** The field of the row's cell that Tab reaches, if any. */
  tabbable: string | null;
}

function cellText<R>(column: LogColumn<R>, row: R): string {
  const value = (row as Record<string, unknown>)[column.field];
  return shownLogText(column.valueFormatter ? column.valueFormatter(value as never, row) : value);
}

const TableRow = memo(function TableRow<R>({ row, id, index, selected, className, columns, widths, width, tabbable }: RowProps<R>) {
  return (
    <div
      role="row"
      aria-rowindex={index + 2}
      aria-selected={selected}
      data-rowindex={index}
      data-id={id}
      className={`xq-log-row${index % 2 === 1 ? " xq-banded-row" : ""}${selected ? " xq-selected" : ""}${className ? ` ${className}` : ""}`}
      style={{ top: index * tableRowHeight, width }}
    >
      {columns.map((column, columnIndex) => {
        const text = column.renderCell ? undefined : cellText(column, row);
        return (
          <div
            key={column.field}
            role="gridcell"
            aria-colindex={columnIndex + 1}
            data-field={column.field}
            className="xq-log-cell"
            tabIndex={tabbable === column.field ? 0 : -1}
            title={text}
            style={{ width: widths[columnIndex] }}
          >
            {column.renderCell ? column.renderCell({ value: (row as Record<string, unknown>)[column.field], row }) : text}
          </div>
        );
      })}
    </div>
  );
}) as <R>(props: RowProps<R>) => ReactNode;

export function LogTable<R>({
  label,
  rows,
  ids,
  columns,
  fillColumn,
  fillMinimumWidth,
  userWidths,
  selected,
  noRowsLabel,
  rowClassName,
  headerControls,
  onColumnWidthChange,
  onCellClick,
  onCellKeyDown,
}: LogTableProps<R>) {
  const gridRef = useRef<HTMLDivElement>(null);
  const scrollerRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<Box>({ height: 0, width: 0, scrollbar: 0 });
  const [, redraw] = useState(0);
  const [focus, setFocus] = useState<CellFocus | null>(null);
  const [dragged, setDragged] = useState<{ field: string; width: number } | null>(null);

  // What the view shows is the scroller's, read as it scrolls; a render asks for the rows the
  // window needs only when the window itself changes.
  const top = useRef(0);
  const follow = useRef<FollowState>({ atEnd: true, lastTop: 0 });
  const shownWindow = useRef<RowWindow>({ first: 0, end: 0 });
  const slots = useRef<ReadonlyMap<number, number>>(new Map());
  const previousIds = useRef(ids);
  const focusWanted = useRef(false);

  const viewHeight = box.height > 0 ? box.height : unmeasuredViewHeight;
  const count = rows.length;
  const liveWidths = dragged ? { ...userWidths, [dragged.field]: dragged.width } : userWidths;
  const widthsKey = columns.map((column) => liveWidths[column.field] ?? "").join(",");
  // The widths keep one identity while they stay the same, so rows that did not change skip
  // their render.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const widths = useMemo(() => columnWidths(columns, fillColumn, fillMinimumWidth, liveWidths, box.width), [columns, fillColumn, fillMinimumWidth, widthsKey, box.width]);
  const totalWidth = widths.reduce((sum, width) => sum + width, 0);

  const viewTop = follow.current.atEnd ? bottomScrollTop(count, tableRowHeight, viewHeight) : top.current;
  const inView = rowWindow(viewTop, viewHeight, tableRowHeight, count);
  shownWindow.current = inView;
  const drawn = pooledRows(slots.current, ids, inView, rowPoolSize(viewHeight, tableRowHeight));
  slots.current = new Map(drawn.map((entry) => [entry.id, entry.slot]));

  const focusIndex = focus ? ids.indexOf(focus.id) : -1;
  const focusShown = focusIndex >= inView.first && focusIndex < inView.end;
  const tabbableId = focusShown ? focus!.id : drawn[0]?.id;
  const tabbableField = focusShown ? focus!.field : columns[0]?.field;

  const measure = useCallback(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const next = { height: scroller.clientHeight, width: scroller.clientWidth, scrollbar: scroller.offsetWidth - scroller.clientWidth };
    setBox((shown) => (shown.height === next.height && shown.width === next.width && shown.scrollbar === next.scrollbar ? shown : next));
  }, []);
  useLayoutEffect(() => {
    measure();
    const scroller = scrollerRef.current;
    if (!scroller || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [measure]);
  // A vertical scrollbar comes and goes with the rows, which changes the width the columns have.
  const needsScrollbar = count * tableRowHeight > viewHeight;
  useLayoutEffect(measure, [measure, needsScrollbar]);

  const scrollTo = (offset: number) => {
    const scroller = scrollerRef.current;
    if (scroller && scroller.scrollTop !== offset) scroller.scrollTop = offset;
    top.current = offset;
    follow.current = { ...follow.current, lastTop: offset };
  };

  // After the rows changed: a followed log goes to its newest row; a reader who scrolled up
  // keeps the rows they read where they were, when older rows were dropped before them.
  useLayoutEffect(() => {
    const before = previousIds.current;
    previousIds.current = ids;
    // The reader may have scrolled since the last scroll event, which comes only with the next
    // frame: rows that arrive in between must not take the view back to the end. The offset is
    // judged against the rows the reader saw, or the fewer rows now there, to whose end the
    // view was then clamped.
    const scroller = scrollerRef.current;
    if (scroller && scroller.scrollTop !== top.current) {
      const offset = scroller.scrollTop;
      const seenRows = Math.min(before.length, ids.length);
      follow.current = followAfterScroll(follow.current, offset, scroller.clientHeight, seenRows * tableRowHeight, tableRowHeight);
      top.current = offset;
      if (!follow.current.atEnd) redraw((tick) => tick + 1);
    }
    if (follow.current.atEnd) {
      scrollTo(bottomScrollTop(ids.length, tableRowHeight, viewHeight));
      return;
    }
    if (before === ids || before.length === 0) return;
    const topIndex = Math.floor(top.current / tableRowHeight);
    const topId = before[Math.min(topIndex, before.length - 1)];
    const kept = keptRowIndex(topId, topIndex, ids);
    if (kept === null || kept === topIndex) return;
    scrollTo(Math.max(0, top.current + (kept - topIndex) * tableRowHeight));
    redraw((tick) => tick + 1);
    // The view's height is read from the box only to place the newest row.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ids, viewHeight]);

  // The focused cell takes the keyboard focus once it is drawn; a node that held the focus and
  // now shows another row hands the focus to the grid, which still knows the focused cell.
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const active = document.activeElement;
    const wanted = focus && focusShown ? body.querySelector<HTMLElement>(`[data-id="${focus.id}"] > [data-field="${focus.field}"]`) : null;
    if (focusWanted.current && wanted) {
      focusWanted.current = false;
      if (active !== wanted) wanted.focus({ preventScroll: true });
    } else if (active instanceof HTMLElement && body.contains(active) && active !== wanted) {
      gridRef.current?.focus({ preventScroll: true });
    }
  });

  const onScroll = () => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const offset = scroller.scrollTop;
    // The content is exactly the rows' height, known without asking the layout.
    follow.current = followAfterScroll(follow.current, offset, scroller.clientHeight, count * tableRowHeight, tableRowHeight);
    top.current = offset;
    const next = rowWindow(follow.current.atEnd ? bottomScrollTop(count, tableRowHeight, viewHeight) : offset, viewHeight, tableRowHeight, count);
    if (next.first !== shownWindow.current.first || next.end !== shownWindow.current.end) redraw((tick) => tick + 1);
  };

  const moveFocus = (id: number, field: string) => {
    const index = ids.indexOf(id);
    if (index < 0) return;
    const shownTop = follow.current.atEnd ? bottomScrollTop(count, tableRowHeight, viewHeight) : top.current;
    const offset = scrollTopShowing(index, tableRowHeight, shownTop, viewHeight);
    if (offset !== shownTop) {
      // Judged before the scroll event comes, so this render already draws the row.
      follow.current = followAfterScroll(follow.current, offset, viewHeight, count * tableRowHeight, tableRowHeight);
      scrollTo(offset);
    }
    focusWanted.current = true;
    setFocus({ id, field });
    redraw((tick) => tick + 1);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const current = cellFocusOf(cellOf(event.target)) ?? (event.target === gridRef.current ? focus : null);
    if (!current || ids.indexOf(current.id) < 0) return;
    const handled = onCellKeyDown(current.id, event);
    if (handled !== false) {
      event.preventDefault();
      if (typeof handled === "number") moveFocus(handled, current.field);
      return;
    }
    if (!isCellMoveKey(event.key)) return;
    event.preventDefault();
    const columnIndex = Math.max(0, columns.findIndex((column) => column.field === current.field));
    const control = event.ctrlKey || event.metaKey;
    const rowsPerView = Math.max(1, Math.floor(viewHeight / tableRowHeight));
    const next = movedCell(event.key, control, { row: ids.indexOf(current.id), column: columnIndex }, count, columns.length, rowsPerView);
    moveFocus(ids[next.row], columns[next.column].field);
  };

  const onFocus = (event: FocusEvent) => {
    const next = cellFocusOf(cellOf(event.target));
    if (next && (next.id !== focus?.id || next.field !== focus?.field)) setFocus(next);
  };

  const onClick = (event: MouseEvent) => {
    const next = cellFocusOf(cellOf(event.target));
    if (next) onCellClick(next.id, event);
  };

  const startResize = (field: string, width: number) => (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const handle = event.currentTarget;
    const startX = event.clientX;
    let latest = width;
    handle.setPointerCapture?.(event.pointerId);
    handle.dataset.resizing = "true";
    const move = (moved: globalThis.PointerEvent) => {
      latest = Math.max(narrowestColumnWidth, Math.round(width + moved.clientX - startX));
      setDragged({ field, width: latest });
    };
    const end = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
      delete handle.dataset.resizing;
      setDragged(null);
      if (latest !== width) onColumnWidthChange(field, latest);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };

  return (
    <div
      ref={gridRef}
      role="grid"
      aria-label={label}
      aria-rowcount={count + 1}
      aria-colcount={columns.length}
      aria-multiselectable="true"
      tabIndex={-1}
      className="xq-log-grid"
      onKeyDown={onKeyDown}
    >
      <div role="rowgroup" className="xq-log-head">
        <div role="row" aria-rowindex={1} className="xq-log-header-row" style={{ minWidth: totalWidth + box.scrollbar }}>
          {columns.map((column, index) => (
            <div
              key={column.field}
              role="columnheader"
              aria-colindex={index + 1}
              data-field={column.field}
              className={column.field === fillColumn ? "xq-log-header xq-filling-column-header" : "xq-log-header"}
              style={{ width: widths[index] }}
            >
              <span className="xq-log-header-title xq-ellipsis" title={column.headerName ?? column.field}>
                {column.headerName ?? column.field}
              </span>
              {column.field === fillColumn ? headerControls : null}
              {column.field === fillColumn ? null : (
                <div className="xq-log-resizer" aria-hidden="true" onPointerDown={startResize(column.field, widths[index])} />
              )}
            </div>
          ))}
          <div className="xq-log-header-filler" aria-hidden="true" />
        </div>
      </div>
      <div ref={scrollerRef} className="xq-log-scroller" onScroll={onScroll}>
        <div
          ref={bodyRef}
          role="rowgroup"
          className="xq-log-body"
          style={{ height: count * tableRowHeight, width: totalWidth }}
          onClick={onClick}
          onFocus={onFocus}
        >
          {drawn.map(({ slot, index, id }) => {
            const row = rows[index];
            return (
              <TableRow<R>
                key={slot}
                row={row}
                id={id}
                index={index}
                selected={selected.has(id)}
                className={rowClassName(row)}
                columns={columns}
                widths={widths}
                width={totalWidth}
                tabbable={id === tabbableId ? tabbableField : null}
              />
            );
          })}
        </div>
        {count === 0 ? <div className="xq-log-no-rows">{noRowsLabel}</div> : null}
      </div>
    </div>
  );
}
