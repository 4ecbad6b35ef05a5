// The Event History: the events received, newest last, with the buffer limit and clearing. The
// same pane runs inside the Events pane and in the detached Event History window.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import Typography from "@mui/material/Typography";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import type { GridColDef } from "@mui/x-data-grid";
import { useId, useMemo, useRef, useState } from "react";
import { DataTable, JsonBlock, JsonDialog, NumberField, Tooltip } from "../shared/components";
import type { SchemaRegistry } from "../values";
import { eventFieldValue, formatEventValue, isStructuredEventValue } from "./event-values";
import { maximumHistoryLimit, type EventRecord } from "./events";
import { useSettledNumber } from "../shared/use-settled-number";

export const historyColumns = ["Time", "Severity", "SourceName", "EventType", "Message"] as const;

// Time is wide enough for a time to 100 ns, Severity for its name beside the sort arrow.
const columnWidths: Record<(typeof historyColumns)[number], number> = { Time: 226, Severity: 104, SourceName: 110, EventType: 100, Message: 200 };

export const droppedSuffix = " events evicted or lost. Server queue overflow is reported as EventQueueOverflowEventType.";

export interface EventHistoryPaneProps {
  records: readonly EventRecord[];
  limit: number;
  dropped: number;
  onLimit(limit: number): void;
  onClear(): void;
  /** Only in the main window: lifts the history out into its own window. */
  onLiftOut?: () => void;
  schemas?: SchemaRegistry;
  /** The detached window marks its root for the start-up check. */
  workbenchRoot?: boolean;
  /** Told once the table's grid has first been painted. */
  onTableDrawn?: () => void;
}

type Row = Record<string, string | number> & { id: number };

/**
 * Severities are numbers written as text: sorted as text, 1000 came between 100 and 20. A cell
 * without a number ("—" for a missing field) sorts after the numbers, by its text.
 */
export function severityOrder(a: unknown, b: unknown): number {
  const number = (value: unknown) => (typeof value === "number" || (typeof value === "string" && value.trim() !== "") ? Number(value) : NaN);
  const x = number(a);
  const y = number(b);
  const xIsNumber = Number.isFinite(x);
  const yIsNumber = Number.isFinite(y);
  if (xIsNumber && yIsNumber) return x - y;
  if (xIsNumber !== yIsNumber) return xIsNumber ? -1 : 1;
  return String(a ?? "").localeCompare(String(b ?? ""));
}

export function EventHistoryPane({ records, limit, dropped, onLimit, onClear, onLiftOut, schemas, workbenchRoot, onTableDrawn }: EventHistoryPaneProps) {
  const [open, setOpen] = useState<EventRecord | null>(null);
  const buffer = useSettledNumber(limit, onLimit);
  const columns = useMemo<GridColDef<Row>[]>(
    () => [
      { field: "label", headerName: "Label", width: 120 },
      ...historyColumns.map((name) => ({
        field: name,
        headerName: name,
        width: columnWidths[name],
        ...(name === "Severity" ? { sortComparator: severityOrder } : null),
      })),
    ],
    [],
  );
  // A row is written once per event: with 1,000 events shown, one more arriving writes its
  // own row, not all of them again. The schemas change what a field shows, so new ones start over.
  const written = useRef<{ schemas: SchemaRegistry | undefined; rows: WeakMap<EventRecord, Row> } | undefined>(undefined);
  const rows = useMemo(() => {
    if (!written.current || written.current.schemas !== schemas) written.current = { schemas, rows: new WeakMap() };
    const cache = written.current.rows;
    return records.map((record) => {
      let row = cache.get(record);
      if (!row) {
        row = { id: record.id, label: record.label };
        for (const name of historyColumns) row[name] = eventFieldValue(record, name, schemas);
        cache.set(record, row);
      }
      return row;
    });
  }, [records, schemas]);
  return (
    <Box
      component="section"
      aria-label="Event History"
      {...(workbenchRoot ? { "data-xq-workbench": "" } : {})}
      sx={{
        display: "grid",
        gridTemplateRows: "auto auto minmax(0, 1fr)",
        gridTemplateColumns: "minmax(0, 1fr)",
        gap: 1,
        minHeight: 0,
        minWidth: 0,
        height: workbenchRoot ? "100vh" : "100%",
        p: workbenchRoot ? 1 : 0,
      }}
    >
      {/* Room above for the floating label of the History buffer field, also at a window's edge. */}
      {/* In the Events pane its title stands in line with the titles above it. */}
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap", pt: 1, pl: workbenchRoot ? 0 : "var(--xq-ui-space-md)" }}>
        <Typography variant="subtitle2" component="h3" sx={{ mr: "auto" }}>
          Event History
        </Typography>
        <Box sx={{ width: 150 }} {...buffer.settleOn}>
          <NumberField label="History buffer" value={limit} min={1} max={maximumHistoryLimit} integer onChange={buffer.change} />
        </Box>
        <Button size="small" variant="outlined" onClick={onClear}>
          Clear
        </Button>
        {onLiftOut && (
          <Tooltip title="Open Event History in a separate window">
            <IconButton size="small" aria-label="Open Event History in a separate window" onClick={onLiftOut}>
              <OpenInNewIcon fontSize="small" />
            </IconButton>
          </Tooltip>
        )}
      </Box>
      {dropped > 0 ? (
        <Alert severity="warning" sx={{ py: 0 }}>
          {dropped + droppedSuffix}
        </Alert>
      ) : (
        <span />
      )}
      <Box sx={{ minHeight: 0, minWidth: 0 }}>
        <DataTable<Row>
          aria-label="Event History rows"
          rows={rows}
          columns={columns}
          fillColumn="Message"
          density="compact"
          disableColumnMenu
          rowSelection={false}
          hideFooter
          followNewest
          onDrawn={onTableDrawn}
          localeText={{ noRowsLabel: "No events" }}
          onRowDoubleClick={(params) => setOpen(records.find((record) => record.id === params.id) ?? null)}
        />
      </Box>
      {open && <EventFieldsDialog record={open} schemas={schemas} onClose={() => setOpen(null)} />}
    </Box>
  );
}

function EventFieldsDialog({ record, schemas, onClose }: { record: EventRecord; schemas?: SchemaRegistry; onClose(): void }) {
  const titleId = useId();
  const [details, setDetails] = useState<{ name: string; value: unknown } | null>(null);
  const entries = record.fields.map((value, index) => ({ name: record.names[index] || `Field ${index + 1}`, value }));
  return (
    <Dialog open onClose={onClose} maxWidth="md" fullWidth aria-labelledby={titleId}>
      <DialogTitle id={titleId}>Event fields</DialogTitle>
      <DialogContent className="xq-scroll">
        <Box component="dl" sx={{ display: "grid", gridTemplateColumns: "max-content auto minmax(0, 1fr)", columnGap: 2, rowGap: 0.5, m: 0 }}>
          {entries.map((entry, index) => (
            <Box key={index} sx={{ display: "contents" }}>
              <Typography component="dt" variant="body2" sx={{ fontWeight: 600 }}>
                {entry.name}
              </Typography>
              <Box>
                {isStructuredEventValue(entry.value) && (
                  <Button size="small" onClick={() => setDetails(entry)}>
                    Details
                  </Button>
                )}
              </Box>
              <Typography component="dd" variant="body2" sx={{ m: 0, overflowWrap: "anywhere" }}>
                {formatEventValue(entry.value, schemas)}
              </Typography>
            </Box>
          ))}
        </Box>
        <Typography variant="subtitle2" sx={{ mt: 2 }}>
          Raw event JSON
        </Typography>
        <JsonBlock>{JSON.stringify(entries, null, 2)}</JsonBlock>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Close</Button>
      </DialogActions>
      {details && <JsonDialog open title={details.name} value={details.value} onClose={() => setDetails(null)} />}
    </Dialog>
  );
}
