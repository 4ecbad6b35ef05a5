// A two-column table of connection information with a per-row "Copy" in its context menu.
import type { GridColDef, GridRowId } from "@mui/x-data-grid";
import { useMemo, useState, type MouseEvent } from "react";
import { DataTable } from "../shared/components/DataTable";
import { Menu, MenuItem } from "../shared/components/deferred-kit";
import { reportOperationError } from "../shared/operation-feedback";
import type { InfoRow } from "./node-detail-model";

interface MenuState {
  row: InfoRow;
  left: number;
  top: number;
}

export function InfoTable({ title, rows }: { title: string; rows: readonly InfoRow[] }) {
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [selection, setSelection] = useState<GridRowId | undefined>();
  const columns = useMemo<GridColDef<InfoRow>[]>(
    () => [
      { field: "label", headerName: title, width: 230, minWidth: 170, sortable: false },
      { field: "value", headerName: "Value", minWidth: 220, sortable: false },
    ],
    [title],
  );
  const openMenu = (event: MouseEvent<HTMLElement>) => {
    const id = event.currentTarget.getAttribute("data-id");
    const row = rows.find((entry) => entry.label === id);
    if (!row) return;
    event.preventDefault();
    setSelection(row.label);
    if (row.copyable) setMenu({ row, left: event.clientX, top: event.clientY });
  };
  const copy = (row: InfoRow) => {
    setMenu(null);
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(row.value))
      .catch((error: unknown) => reportOperationError("Copy", error));
  };
  return (
    <section className="xq-info-table" aria-label={title}>
      <DataTable<InfoRow>
        rows={rows as InfoRow[]}
        columns={columns}
        fillColumn="value"
        getRowId={(row) => row.label}
        hideFooter
        disableColumnMenu
        rowSelectionModel={{ type: "include", ids: new Set(selection === undefined ? [] : [selection]) }}
        onRowSelectionModelChange={(model) => setSelection([...model.ids][0])}
        slotProps={{ row: { onContextMenu: openMenu } }}
      />
      <Menu
        open={menu !== null}
        onClose={() => setMenu(null)}
        anchorReference="anchorPosition"
        anchorPosition={menu ? { left: menu.left, top: menu.top } : undefined}
      >
        {menu ? <MenuItem onClick={() => copy(menu.row)}>Copy</MenuItem> : null}
      </Menu>
    </section>
  );
}
