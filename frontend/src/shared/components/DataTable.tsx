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

export function DataTable<R extends GridValidRowModel>(props: DataTableProps<R>) {
  const [Grid, setGrid] = useState<AnyRowTable | undefined>(() => loadedGrid);
  useEffect(() => {
    if (Grid) return;
    let live = true;
    const cancel = afterNextPaint(() => {
      // A failed load leaves the placeholder; the once-loader tries again for the next table.
      loadGrid().then(
        (grid) => {
          // Made in a render that gives way to input; the placeholder stays until it is done.
          if (live) startTransition(() => setGrid(() => grid));
        },
        () => undefined,
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, [Grid]);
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
  return <Grid {...(props as unknown as DataTableProps<GridValidRowModel>)} />;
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
