// The rules behind the kit's components that do not need React: class names, the choice-menu
// grid, the filling column of a data table and the validity of a number draft.
import type { GridColDef, GridValidRowModel } from "@mui/x-data-grid";

export function joinClassNames(...parts: (string | false | null | undefined)[]): string {
  return parts.filter((part): part is string => typeof part === "string" && part !== "").join(" ");
}

export function choiceColumnsTemplate(
  rows: readonly { choices: readonly unknown[] }[],
  showRowLabels: boolean,
): string {
  if (!showRowLabels) return "1fr";
  const columns = Math.max(1, ...rows.map((row) => row.choices.length));
  return `max-content repeat(${columns}, minmax(0, 1fr))`;
}

// Kept free for a table's vertical scrollbar whether it shows or not, so that the filling
// column never needs a horizontal one and keeps its width when the vertical one comes or goes.
export const scrollbarAllowance = 16;

// The grid's width for a column that names none.
export const defaultColumnWidth = 100;

/**
 * The filling column's width: what the other columns (as wide as they are now, the reader's
 * resizing included) leave of a table `available` pixels wide, the scrollbar's room kept free,
 * and never narrower than `least`. It is a width of its own rather than the grid's flexible
 * share: the grid works a share out anew over all its columns and rows when the vertical
 * scrollbar appears, and shows a horizontal one for a moment while it does.
 */
export function fillingColumnWidth(available: number, othersWidth: number, least: number): number {
  if (available <= 0) return least;
  return Math.max(least, Math.floor(available - scrollbarAllowance - othersWidth));
}

// The least width of the filling column: its own minimum, else the width it was given.
function fillingColumnLeast(column: Pick<GridColDef, "width" | "minWidth">): number {
  return column.minWidth ?? column.width ?? defaultColumnWidth;
}

// The filling column takes the room left over (`width`, once the table knows it), so it has no
// separator to drag; its own width, when it had one, becomes the least it shrinks to.
export function withFillColumn<R extends GridValidRowModel>(
  columns: readonly GridColDef<R>[],
  fillColumn: string | undefined,
  width?: number,
): GridColDef<R>[] {
  return columns.map((column) => {
    if (fillColumn === undefined || column.field !== fillColumn) return column;
    const { flex: _flex, ...rest } = column;
    const least = fillingColumnLeast(column);
    return {
      ...rest,
      width: Math.max(least, width ?? least),
      minWidth: least,
      resizable: false,
      headerClassName: joinClassNames(
        typeof column.headerClassName === "string" ? column.headerClassName : undefined,
        "xq-filling-column-header",
      ),
    };
  });
}

export function bandedRowClassName(indexOnPage: number, callerClassName?: string): string {
  return joinClassNames(indexOnPage % 2 === 1 ? "xq-banded-row" : undefined, callerClassName);
}

export interface NumberLimits {
  min?: number;
  max?: number;
  integer?: boolean;
}

export function isValidNumberDraft(draft: string, { min, max, integer = false }: NumberLimits): boolean {
  if (draft.trim() === "") return false;
  const value = Number(draft);
  if (!Number.isFinite(value)) return false;
  if (integer && !Number.isInteger(value)) return false;
  if (min !== undefined && value < min) return false;
  if (max !== undefined && value > max) return false;
  return true;
}

// The free data grid pages at most this many rows and cannot turn paging off. A table that
// holds more shows the grid's pager, so no row is ever out of reach behind a hidden footer.
export const tablePageSize = 100;

export function tablePageCount(rowCount: number): number {
  return Math.max(1, Math.ceil(rowCount / tablePageSize));
}

export function needsPager(rowCount: number): boolean {
  return rowCount > tablePageSize;
}

/**
 * The page to show after the row count changed. A table that follows its newest rows (the log,
 * which appends) opens on the last page and moves along while the reader stays there; a reader
 * who went to an earlier page keeps it. Every table keeps its page within the rows it has.
 */
export function nextTablePage(page: number, previousRowCount: number, rowCount: number, followNewest: boolean): number {
  const lastPage = tablePageCount(rowCount) - 1;
  if (followNewest && page >= tablePageCount(previousRowCount) - 1) return lastPage;
  return Math.min(Math.max(0, page), lastPage);
}
