// The table of the panes. The data grid is most of the page's code, and the first screen draws
// no row of it (the empty Explore pane shows only its tables' headers), so the grid arrives in a
// chunk of its own: by the idle preload, or asked for by a table once the frame it first shows
// in has been painted. Until then a table shows a placeholder of the same size with the same
// column headers, so nothing moves when the grid takes its place.
//
//   <DataTable rows={rows} columns={columns} />
import Box from "@mui/material/Box";
import { useTheme } from "@mui/material/styles";
import type { GridApi, GridColDef, GridValidRowModel } from "@mui/x-data-grid";
import { startTransition, useEffect, useRef, useState, type ComponentType } from "react";
import { nextFrame } from "../frame-batch";
import { onceLoader, panePreloadList } from "../on-demand";
import { useStableHandlers } from "../use-stable-handlers";
import { applicationTokens } from "../theme";
import type { DataTableProps } from "./DataGridTable";
import { gridHeaderHeight } from "./grid-density";
import { tableHeaderAppearance } from "./table-appearance";
import { defaultColumnWidth, withFillColumn } from "./kit-model";

export type { DataTableProps } from "./DataGridTable";

type AnyRowTable = ComponentType<DataTableProps<GridValidRowModel>>;

let loadedGrid: AnyRowTable | undefined;
const loadGrid = onceLoader(() =>
  import("./DataGridTable").then((module) => {
    loadedGrid = module.DataGridTable as AnyRowTable;
    return loadedGrid;
  }),
);
panePreloadList.push(loadGrid);

/** Starts loading the grid; once it settles, a table draws the grid from its first render. */
export function loadDataTable(): Promise<void> {
  return loadGrid().then(() => undefined);
}

// A frame's callback runs before that frame is painted; a task it posts runs after.
function afterNextPaint(callback: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancelFrame = nextFrame(() => {
    timer = setTimeout(callback, 0);
  });
  return () => {
    cancelFrame();
    if (timer !== undefined) clearTimeout(timer);
  };
}

// The tables drawn before the grid was in take their grids one at a time, each once the one
// before it has been painted (the page's first with the unseen grid that brings the pager's
// rules): the commit that swaps a grid in, with the grid's own renders once it has measured
// itself, cannot give way to input. The main window's first screen has two tables; swapped in
// together, their grids were one task of 150-220 ms under load.
const waitingForTurn: (() => void)[] = [];
let turnHeld = false;

function passTurn() {
  const next = waitingForTurn.shift();
  turnHeld = next !== undefined;
  next?.();
}

/** Calls `start` at the table's turn; gives what ends the turn, or leaves the queue before it. */
function takeGridTurn(start: () => void): () => void {
  let holding = false;
  let ended = false;
  const begin = () => {
    holding = true;
    start();
  };
  if (turnHeld) waitingForTurn.push(begin);
  else {
    turnHeld = true;
    begin();
  }
  return () => {
    if (ended) return;
    ended = true;
    if (holding) passTurn();
    else waitingForTurn.splice(waitingForTurn.indexOf(begin), 1);
  };
}

export function DataTable<R extends GridValidRowModel>(props: DataTableProps<R>) {
  const [Grid, setGrid] = useState<AnyRowTable | undefined>(() => loadedGrid);
  const [tookTurn] = useState(() => Grid === undefined);
  const endTurn = useRef<(() => void) | undefined>(undefined);
  useEffect(() => {
    if (Grid) return;
    let live = true;
    const cancel = afterNextPaint(() => {
      // A failed load leaves the placeholder; the once-loader tries again for the next table.
      loadGrid().then(
        (grid) => {
          // Made in a render that gives way to input; the placeholder stays until it is done.
          if (live) endTurn.current = takeGridTurn(() => startTransition(() => setGrid(() => grid)));
        },
        () => undefined,
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, [Grid]);
  // Gone while waiting for its turn, or before its grid was painted, the table passes it on.
  useEffect(() => () => endTurn.current?.(), []);
  const { drawn } = useStableHandlers({
    drawn: () => {
      endTurn.current?.();
      props.onDrawn?.();
    },
  });
  if (!Grid) {
    return (
      <TablePlaceholder
        columns={props.columns}
        fillColumn={props.fillColumn}
        hidden={props.columnVisibilityModel}
        headerHidden={props.columnHeaderHeight === 0}
      />
    );
  }
  // A grid that took a turn is told when it has been painted, to pass the turn on.
  const onDrawn = tookTurn ? drawn : props.onDrawn;
  return <Grid {...(props as unknown as DataTableProps<GridValidRowModel>)} onDrawn={onDrawn} />;
}

/** The grid's handle for a `DataTable`'s `apiRef`, without the grid's code. */
export function useDataTableApiRef() {
  return useRef<GridApi | null>(null);
}

function TablePlaceholder<R extends GridValidRowModel>({
  columns,
  fillColumn,
  hidden,
  headerHidden,
}: {
  columns: readonly GridColDef<R>[];
  fillColumn?: string;
  hidden?: Readonly<Record<string, boolean>>;
  headerHidden: boolean;
}) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const header = tableHeaderAppearance(tokens.text, tokens.raised).header;
  return (
    <Box
      className="xq-data-table-placeholder"
      aria-busy="true"
      sx={{ flex: "1 1 auto", minHeight: 0, height: "100%", overflow: "hidden", backgroundColor: tokens.surface }}
    >
      {headerHidden ? null : (
        <Box
          aria-hidden="true"
          sx={{
            display: "flex",
            height: gridHeaderHeight,
            boxSizing: "border-box",
            borderBottom: `1px solid ${tokens.divider}`,
            backgroundColor: header.backgroundColor,
          }}
        >
          {withFillColumn(columns, fillColumn)
            .filter((column) => hidden?.[column.field] !== false)
            .map((column) => {
              // The filling column's width waits for the grid's measure; here it takes the rest.
              const flex = column.field === fillColumn ? 1 : column.flex;
              return (
                <Box
                  key={column.field}
                  component="span"
                  sx={{
                    ...header,
                    flex: flex ? `${flex} 1 0` : "none",
                    width: flex ? undefined : (column.width ?? defaultColumnWidth),
                    minWidth: column.minWidth,
                    display: "flex",
                    alignItems: "center",
                    overflow: "hidden",
                    whiteSpace: "nowrap",
                    textOverflow: "ellipsis",
                    boxSizing: "border-box",
                  }}
                >
                  {column.headerName ?? column.field}
                </Box>
              );
            })}
        </Box>
      )}
    </Box>
  );
}
