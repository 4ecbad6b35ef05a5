// The table of the panes. The data grid is most of the page's code, and the first screen draws
// no row of it, so the grid arrives in a chunk of its own: after the first paint by the idle
// preload, or when a table is first drawn. Until then a table shows a placeholder of the same
// size with the same column headers, so nothing moves when the grid takes its place.
//
//   <DataTable rows={rows} columns={columns} />
import Box from "@mui/material/Box";
import { useTheme } from "@mui/material/styles";
import type { GridApi, GridColDef, GridValidRowModel } from "@mui/x-data-grid";
import { Suspense, useRef, type ComponentType } from "react";
import { lazyPane } from "../lazy-pane";
import { applicationTokens } from "../theme";
import type { DataTableProps } from "./DataGridTable";
import { gridHeaderHeight } from "./grid-density";
import { tableHeaderAppearance } from "./table-appearance";
import { withFillColumn } from "./kit-model";

export type { DataTableProps } from "./DataGridTable";

type AnyRowTable = ComponentType<DataTableProps<GridValidRowModel>>;

const GridTable = lazyPane<DataTableProps<GridValidRowModel>>(() =>
  import("./DataGridTable").then((module) => module.DataGridTable as AnyRowTable),
);

export function DataTable<R extends GridValidRowModel>(props: DataTableProps<R>) {
  return (
    <Suspense fallback={<TablePlaceholder columns={props.columns} fillColumn={props.fillColumn} hidden={props.columnVisibilityModel} headerHidden={props.columnHeaderHeight === 0} />}>
      <GridTable {...(props as unknown as DataTableProps<GridValidRowModel>)} />
    </Suspense>
  );
}

/** Starts loading the grid; settles once a table draws it without waiting. */
export function loadDataTable(): Promise<void> {
  return GridTable.load().then(() => undefined);
}

/** The grid's handle for a `DataTable`'s `apiRef`, without the grid's code. */
export function useDataTableApiRef() {
  return useRef<GridApi | null>(null);
}

// The grid's default column width when a column names none.
const defaultColumnWidth = 100;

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
            .map((column) => (
            <Box
              key={column.field}
              component="span"
              sx={{
                ...header,
                flex: column.flex ? `${column.flex} 1 0` : "none",
                width: column.flex ? undefined : (column.width ?? defaultColumnWidth),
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
          ))}
        </Box>
      )}
    </Box>
  );
}
