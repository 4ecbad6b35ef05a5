// The data grid behind every table of the page. It is a module of its own, loaded through
// `DataTable` (DataTable.tsx), so that the grid's code is fetched and parsed after the first
// screen has painted rather than before it.
import {
  DataGrid,
  GridRow,
  type DataGridProps,
  type GridApi,
  type GridColDef,
  type GridRowClassNameParams,
  type GridRowProps,
  type GridValidRowModel,
  gridPageCountSelector,
  useGridApiRef,
} from "@mui/x-data-grid";
import {
  createContext,
  startTransition,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type RefObject,
} from "react";
import { afterNextPaint } from "../event-loop";
import { useStableHandlers } from "../use-stable-handlers";
import { gridRowHeight } from "./grid-density";
import {
  bandedRowClassName,
  fillingColumnWidth,
  needsPager,
  nextTablePage,
  tablePageCount,
  tablePageSize,
  withFillColumn,
} from "./kit-model";

export interface DataTableProps<R extends GridValidRowModel> extends DataGridProps<R> {
  columns: readonly GridColDef<R>[];
  /**
   * The column that takes the room the others leave, the vertical scrollbar's kept free, and
   * gives or takes it as the reader resizes the others. It is not resized by hand, and its
   * width changes are not handed to `onColumnWidthChange`.
   */
  fillColumn?: string;
  /** For tables that append (the log): open on the newest rows and stay with them. */
  followNewest?: boolean;
  /**
   * For tables of many rows, instead of `rows`: the rows in all, in their order, of which the
   * grid is handed only the page it shows, so it neither takes in nor sorts the others. The
   * caller sorts (`sortingMode="server"`).
   */
  pageRows?: { count: number; slice: (start: number, end: number) => readonly R[] };
  /**
   * Told once, after the grid itself (not the placeholder before it) has been painted: what
   * waits for the grid's making to be over, so that it does not join the task that makes it.
   */
  onDrawn?: () => void;
}

// The free grid pages at 100 rows whatever it is told, so a table above that shows the grid's
// pager even where its pane hides the footer; below it the pane's choice stands. Within a page
// the grid windows its rows itself.
const pageSizeOptions = [tablePageSize];

// Every style rule put in the page makes WebKit rebuild its style resolver over all of the
// page's rules, some 60 ms under load, in the task that shows what needed the rule. The pager
// and the scrollbars are the parts of a grid that the first screen's tables never show, so
// their rules would come with the first table of more than a page or more rows than its height
// holds (a folder's references, a long log, a page of history) and make that table's draw a
// long task. The page's first grid therefore draws beside it, once, a grid with a pager and
// more rows and a wider column than it has room for, laid out but unseen, with none of the
// header's controls: its rules join the grid's own, and it is gone again once a frame has been
// drawn (its scrollbars come in the grid's own layout passes, after the commit that mounts it).
// It comes once that first grid has been painted, in a render that gives way to input: drawn
// in the same task, the two grids' making was one task of some 200 ms in a window that opens
// on a grid (the detached Event History). The first grid to render claims it by its `useId`,
// which a render React discards and starts again keeps.
let pagerStylesOwner: string | undefined;
let pagerStylesDrawn = false;
const pagerStyleRows: GridValidRowModel[] = Array.from({ length: 4 }, (_unused, id) => ({ id }));
// A grid without columns draws no rows, and so no scrollbar. Its cells are empty: a text search
// on the page never finds them. The column is wider than the box, so the grid also draws its
// horizontal scrollbar and the corner between the two, which a wide table of many rows shows.
const pagerStyleColumns: GridColDef[] = [{ field: "blank", headerName: "", width: 400 }];
const pagerStylePage = { page: 0, pageSize: tablePageSize };
// Contained, so that the grid's reads of its own size lay out this box alone.
const pagerStyleBox = {
  position: "fixed",
  left: -10000,
  top: 0,
  width: 200,
  height: 120,
  visibility: "hidden",
  contain: "strict",
} as const;

function PagerStyles() {
  return (
    <div style={pagerStyleBox} aria-hidden="true">
      <DataGrid
        rows={pagerStyleRows}
        columns={pagerStyleColumns}
        hideFooter={false}
        paginationMode="server"
        rowCount={tablePageSize + 1}
        paginationModel={pagerStylePage}
        pageSizeOptions={pageSizeOptions}
        disableColumnMenu
        disableColumnResize
        disableColumnSorting
      />
    </div>
  );
}

// The filling column has a width of its own, set through the grid's API whenever the table's
// width, a column's width or the columns shown change. Through the API rather than the columns
// handed to the grid: new columns would take every column back to its given width, undoing
// what the reader resized. The width reached is kept for the columns handed next, so that the
// grid lays them out at it rather than at the least width first.
function useFillingColumn<R extends GridValidRowModel>(
  apiRef: RefObject<GridApi | null>,
  columns: readonly GridColDef<R>[],
  fillColumn: string | undefined,
): GridColDef<R>[] {
  const reached = useRef<{ field: string; width: number } | undefined>(undefined);
  const shaped = useMemo(
    () => withFillColumn(columns, fillColumn, reached.current?.field === fillColumn ? reached.current?.width : undefined),
    [columns, fillColumn],
  );
  useLayoutEffect(() => {
    const api = apiRef.current;
    if (fillColumn === undefined || !api) return;
    const refill = () => {
      const dimensions = api.getRootDimensions();
      const fill = api.getColumn(fillColumn);
      if (!dimensions.isReady || !fill) return;
      let others = 0;
      let shown = false;
      for (const column of api.getVisibleColumns()) {
        if (column.field === fillColumn) shown = true;
        else others += column.computedWidth;
      }
      if (!shown) return;
      const width = fillingColumnWidth(dimensions.viewportOuterSize.width, others, fill.minWidth ?? 0);
      reached.current = { field: fillColumn, width };
      if (fill.computedWidth !== width) api.setColumnWidth(fillColumn, width);
    };
    // Before the first paint: the grid has measured its box by the time its parent's layout
    // effects run, and the rows are first drawn with the width they keep.
    refill();
    // Again at each change of the grid's measures, of a column's width and of the columns
    // shown. The width the column already has is not set again, so the grid's event for the
    // width set here ends the round.
    const unsubscribers = [
      api.subscribeEvent("debouncedResize", refill),
      api.subscribeEvent("columnsChange", refill),
      api.subscribeEvent("columnVisibilityModelChange", refill),
    ];
    return () => unsubscribers.forEach((unsubscribe) => unsubscribe());
  }, [apiRef, fillColumn]);
  return shaped;
}

// A grid paged by its caller holds only the page it shows, and would tell a screen reader that
// the table has that many rows, numbered from the page's first. It is told the whole table's
// count instead, and each row its place in the whole (the header is row 1).
const PageStart = createContext(0);

function PagedRow(props: GridRowProps) {
  const pageStart = useContext(PageStart);
  return <GridRow {...props} aria-rowindex={pageStart + props.index + 2} />;
}

export function DataGridTable<R extends GridValidRowModel>({
  columns,
  fillColumn,
  getRowClassName,
  followNewest = false,
  apiRef: callerApiRef,
  hideFooter,
  pageRows,
  onColumnWidthChange,
  onDrawn,
  ...props
}: DataTableProps<R>) {
  const id = useId();
  if (pagerStylesOwner === undefined && !pagerStylesDrawn) pagerStylesOwner = id;
  const [pagerStyles, setPagerStyles] = useState<"waiting" | "drawn" | "done">("waiting");
  const drawPagerStyles = pagerStylesOwner === id && pagerStyles === "drawn";
  useEffect(() => {
    if (pagerStylesDrawn) return;
    pagerStylesOwner ??= id;
    if (pagerStylesOwner !== id) return;
    let live = true;
    void afterNextPaint().then(() => live && startTransition(() => setPagerStyles("drawn")));
    return () => {
      live = false;
      // Gone before it drew them: the next grid to render brings them.
      if (!pagerStylesDrawn && pagerStylesOwner === id) pagerStylesOwner = undefined;
    };
  }, [id]);
  useEffect(() => {
    if (!drawPagerStyles) return;
    pagerStylesDrawn = true;
    let live = true;
    void afterNextPaint().then(() => live && setPagerStyles("done"));
    return () => {
      live = false;
    };
  }, [drawPagerStyles]);
  const ownApiRef = useGridApiRef();
  const apiRef = callerApiRef ?? ownApiRef;
  const shaped = useFillingColumn(apiRef, columns, fillColumn);
  // Stable props: the grid re-derives its state from every prop that changes identity.
  const rowClassName = useCallback(
    (params: GridRowClassNameParams<R>) => bandedRowClassName(params.indexRelativeToCurrentPage, getRowClassName?.(params)),
    [getRowClassName],
  );

  const rowCount = pageRows ? pageRows.count : (props.rows?.length ?? 0);
  const [paging, setPaging] = useState(() => ({
    page: nextTablePage(0, 0, rowCount, followNewest),
    rowCount,
  }));
  let page = paging.page;
  if (paging.rowCount !== rowCount) {
    page = nextTablePage(paging.page, paging.rowCount, rowCount, followNewest);
    setPaging({ page, rowCount });
  }
  // A grid paged by its caller keeps a page within the row count it knows, and it takes a new
  // page before the new count: told both in one render, it goes back to the last page it knew
  // and reports that as a page change. So a page past the pages it knows is shown in the render
  // after the one that gave it the new count. The count kept here is never above the grid's:
  // it follows every fall at once and a rise when a page waits for it.
  const [knownRowCount, setKnownRowCount] = useState(rowCount);
  const reachablePage = pageRows ? Math.min(page, tablePageCount(knownRowCount) - 1) : page;
  useEffect(() => {
    if (reachablePage !== page || rowCount < knownRowCount) setKnownRowCount(rowCount);
  }, [reachablePage, page, rowCount, knownRowCount]);
  const pager = needsPager(rowCount);
  const shownPage = pager ? reachablePage : 0;
  const paginationModel = useMemo(() => ({ page: shownPage, pageSize: tablePageSize }), [shownPage]);
  const shownRows = useMemo(
    () => (pageRows ? pageRows.slice(shownPage * tablePageSize, (shownPage + 1) * tablePageSize) : props.rows),
    [pageRows, shownPage, props.rows],
  );

  // Following means the newest row stays in view while the reader is at the end of the last
  // page; one who scrolled up to read stays where they are. Only the reader's own scrolling
  // decides: rows that arrive faster than the grid lays them out leave the view short of the
  // end for a moment, which must not count as having scrolled up.
  const atEnd = useRef(true);
  const lastTop = useRef(0);
  const followed = followNewest && page === tablePageCount(rowCount) - 1;
  const virtualScroller = () => apiRef.current?.rootElementRef?.current?.querySelector(".MuiDataGrid-virtualScroller");
  useEffect(() => {
    if (!followNewest) return;
    return apiRef.current?.subscribeEvent("scrollPositionChange", () => {
      const scroller = virtualScroller();
      if (!scroller) return;
      const top = scroller.scrollTop;
      if (top + scroller.clientHeight >= scroller.scrollHeight - gridRowHeight) atEnd.current = true;
      else if (top < lastTop.current) atEnd.current = false;
      lastTop.current = top;
    });
  }, [apiRef, followNewest]);
  // A new page opens at its top: the scroller's fall to it is the page's doing, not the reader
  // scrolling up, and a log that follows its rows across a page boundary goes on following.
  // Before the scroll event that the new page's first layout sends.
  useLayoutEffect(() => {
    lastTop.current = 0;
  }, [shownPage]);
  // To the end once the grid has laid the new rows out, which it does a frame or more after
  // they came: when its content grows. The top is the content's own height, since WebKit leaves
  // a scroller where it is when told to scroll beyond the range of an int (as to
  // Number.MAX_SAFE_INTEGER) instead of clamping.
  useEffect(() => {
    if (!followed) return;
    const scroller = virtualScroller();
    const content = scroller?.querySelector(".MuiDataGrid-virtualScrollerContent");
    if (!scroller || !content || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (atEnd.current) apiRef.current?.scroll({ top: scroller.scrollHeight });
    });
    observer.observe(content);
    return () => observer.disconnect();
  }, [apiRef, followed]);

  // Handed rows that drop some at their start while others come at their end (a full event
  // history taking a batch), the grid counts for a moment only the rows that were there before
  // and are still there, and asks, a turn later, for the last page of that count. That page is
  // the grid's own mistake, not the reader's choice: taken, it moved a followed table back to a
  // page in its middle for good. A grid paged by its caller is told its count, so it has none.
  const countedShortPage = useRef<number | undefined>(undefined);
  useEffect(() => {
    if (pageRows) return;
    return apiRef.current?.subscribeEvent("rowCountChange", () => {
      const api = apiRef.current;
      if (!api) return;
      const pages = gridPageCountSelector(apiRef as Parameters<typeof gridPageCountSelector>[0]);
      const shown = api.state.pagination.paginationModel.page;
      // The count is right again by the next change, but the grid's ask is already on its way.
      if (shown > pages - 1) countedShortPage.current = Math.max(0, pages - 1);
    });
  }, [apiRef, pageRows]);

  // The grid is a memo: a handler made anew at each render would draw it again whole each time
  // its parent draws, whatever else changed.
  const { changePage, changeColumnWidth, drawn } = useStableHandlers({
    drawn: () => onDrawn?.(),
    changeColumnWidth: (...change: Parameters<NonNullable<DataGridProps<R>["onColumnWidthChange"]>>) => {
      if (change[0].colDef.field !== fillColumn) onColumnWidthChange?.(...change);
    },
    changePage: (model: { page: number }) => {
      const shortPage = countedShortPage.current;
      countedShortPage.current = undefined;
      if (shortPage === model.page && page < tablePageCount(rowCount)) return;
      if (model.page !== page) atEnd.current = false;
      setPaging({ page: model.page, rowCount });
    },
  });

  // The grid that brings the pager's rules is drawn once they are in too: what waits for it
  // (the detached Event History's first page, with its pager) then adds none of them.
  const pagerStylesPending = pagerStylesOwner === id && pagerStyles !== "done";
  const toldDrawn = useRef(false);
  const tellsDrawn = onDrawn !== undefined;
  useEffect(() => {
    if (!tellsDrawn || pagerStylesPending || toldDrawn.current) return;
    let live = true;
    void afterNextPaint().then(() => {
      if (!live) return;
      toldDrawn.current = true;
      drawn();
    });
    return () => {
      live = false;
    };
  }, [tellsDrawn, pagerStylesPending, drawn]);

  const paged = pageRows !== undefined;
  const callerSlots = props.slots;
  const callerSlotProps = props.slotProps;
  const slots = useMemo(() => (paged ? { ...callerSlots, row: PagedRow } : callerSlots), [paged, callerSlots]);
  const slotProps = useMemo(
    () => (paged ? { ...callerSlotProps, main: { ...callerSlotProps?.main, "aria-rowcount": rowCount + 1 } } : callerSlotProps),
    [paged, callerSlotProps, rowCount],
  );

  const grid = (
    <DataGrid<R>
      {...props}
      {...(pageRows ? { paginationMode: "server" as const, rowCount } : null)}
      slots={slots}
      slotProps={slotProps}
      rows={shownRows}
      apiRef={apiRef}
      columns={shaped}
      getRowClassName={rowClassName}
      hideFooter={pager ? false : hideFooter}
      pageSizeOptions={pageSizeOptions}
      paginationModel={paginationModel}
      onPaginationModelChange={changePage}
      onColumnWidthChange={onColumnWidthChange ? changeColumnWidth : undefined}
    />
  );
  return (
    <>
      <PageStart.Provider value={shownPage * tablePageSize}>{grid}</PageStart.Provider>
      {drawPagerStyles ? <PagerStyles /> : null}
    </>
  );
}

