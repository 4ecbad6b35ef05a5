// The History pane: the raw history of the selected Variable, read page by page. At most one
// continuation point is held on the server at a time; a new read, another node and leaving the
// pane release it.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import type { GridColDef, GridSortModel } from "@mui/x-data-grid";
import { startTransition, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import type { BridgeClient } from "../bridge/client";
import type { BridgeNotification, BridgeOperation, OperationResult } from "../bridge/messages";
import { DataTable } from "../shared/components";
import { BridgeContext } from "../shared/bridge-context";
import { dataValueDocument, dataValueRows, documentSummary, useValueSchemas, type SchemaRegistry } from "../values";
import {
  cutText,
  emptyHistory,
  feedbackText,
  historyColumnWidths,
  historyOrder,
  historyPage,
  historyRequest,
  historyRows,
  historyTimeoutMilliseconds,
  initialHistorySettings,
  maximumValuesLimit,
  timestampChoices,
  withFailure,
  withPointLost,
  withPage,
  type HistoryColumnWidths,
  type HistoryOrder,
  type HistoryRow,
  type HistorySettings,
  type HistoryState,
} from "./history";
import { afterNextPaint } from "../shared/event-loop";
import { useElementWidth } from "../shared/use-element-width";

export interface HistoryPaneBridge {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
  /** The schema store of the values hears the connection state through it. */
  subscribeNotifications(listener: (notification: BridgeNotification) => void): () => void;
}

export interface HistoryPaneNode {
  nodeId: string;
  nodeClass: number;
}

export interface HistoryPaneProps {
  bridge: HistoryPaneBridge | null | undefined;
  node: HistoryPaneNode;
  enabled: boolean;
}

interface HeldPoint {
  nodeId: string;
  point: string;
  settings: HistorySettings;
}

interface Cells {
  status: string;
  value: string;
}

// The status and value texts of a row, written when the table first shows it (or sorts by it)
// and kept until the schemas change what a value shows.
type CellTexts = (row: HistoryRow) => Cells;

const noValue = "—";

// The timestamps and status have widths of their own that shrink in a narrow pane; Value fills
// the room they leave, as the table's filling column.
function historyColumns(widths: HistoryColumnWidths, cells: CellTexts): GridColDef<HistoryRow>[] {
  return [
    { field: "source", headerName: "Source Timestamp", width: widths.source },
    { field: "server", headerName: "Server Timestamp", width: widths.server },
    { field: "status", headerName: "Status", width: widths.status, valueGetter: (_value, row) => cells(row).status },
    { field: "value", headerName: "Value", minWidth: widths.valueMinimum, valueGetter: (_value, row) => cells(row).value },
  ];
}

const initialSort: GridSortModel = [{ field: "source", sort: "desc" }];
const rowsPerPage = 100;
// What the table draws first of the rows coming into it empty: fewer than it shows.
const firstRowsDrawn = 10;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function release(bridge: HistoryPaneBridge, held: HeldPoint): Promise<OperationResult[]> {
  return bridge.sendOperations([historyRequest(held.nodeId, held.settings, held.point, true)], historyTimeoutMilliseconds);
}

function cellsOf(dataValue: unknown, registry: SchemaRegistry): Cells {
  const entries = new Map(dataValueRows(dataValue).map((entry) => [entry.label, entry.value]));
  let value = entries.has("Value") ? (entries.get("Value") as string) : noValue;
  if (entries.has("Value")) {
    try {
      value = documentSummary(dataValueDocument(dataValue, registry));
    } catch {
      // The JSON text of the formatter stands when the value cannot be read through a schema.
    }
  }
  return { status: entries.get("Status") ?? "Good (implicit)", value };
}

// The part of `values` not handed to the schema store yet: after Load more, the new page.
function useUnseen(values: readonly unknown[]): readonly unknown[] {
  const seen = useRef<{ values: readonly unknown[]; unseen: readonly unknown[] }>({ values: [], unseen: [] });
  return useMemo(() => {
    const before = seen.current;
    if (before.values === values) return before.unseen;
    const had = before.values;
    const continued = had.length > 0 && had.length <= values.length && had[0] === values[0] && had[had.length - 1] === values[had.length - 1];
    seen.current = { values, unseen: continued ? values.slice(had.length) : values };
    return seen.current.unseen;
  }, [values]);
}

export function HistoryPane(props: HistoryPaneProps) {
  const body = <HistoryPaneBody {...props} />;
  return props.bridge ? <BridgeContext.Provider value={props.bridge as BridgeClient}>{body}</BridgeContext.Provider> : body;
}

function HistoryPaneBody({ bridge, node, enabled }: HistoryPaneProps) {
  const [settings, setSettings] = useState<HistorySettings>(() => initialHistorySettings(Date.now()));
  const [history, setHistory] = useState<HistoryState>(emptyHistory);
  const [busy, setBusy] = useState(false);
  // The point the server holds for this pane, read by the clean-ups that outlive a render.
  const held = useRef<HeldPoint | undefined>(undefined);
  // Bumped when the node or the bridge changes: answers of an older read are stale.
  const epoch = useRef(0);

  const isVariable = node.nodeClass === 2;
  const nodeId = node.nodeId;

  useEffect(() => {
    setHistory(emptyHistory);
    setBusy(false);
    return () => {
      epoch.current += 1;
      const point = held.current;
      held.current = undefined;
      if (point && bridge) release(bridge, point).catch(() => undefined);
    };
  }, [bridge, nodeId]);

  // A point belongs to the session that gave it: once the connection is gone nobody can ask for
  // it again, so the pane forgets it and keeps the pages it shows, saying they are a part. The
  // first read after a reconnection then starts afresh instead of releasing a point the new
  // session never had.
  useEffect(() => {
    if (enabled) return;
    held.current = undefined;
    setHistory(withPointLost);
  }, [enabled]);

  const read = async (append: boolean) => {
    if (!bridge || !isVariable) return;
    const started = epoch.current;
    const requestSettings = settings;
    setBusy(true);
    setHistory((current) => ({ ...current, error: "" }));
    let answered = false;
    try {
      let resumeAt: string | undefined;
      const previous = held.current;
      if (append) {
        resumeAt = previous?.point;
        if (resumeAt === undefined) return;
      } else if (previous) {
        // A fresh read starts over: the server forgets the old point first.
        held.current = undefined;
        const [answer] = await release(bridge, previous);
        historyPage(answer);
      }
      const pageSettings = append && previous ? previous.settings : requestSettings;
      const [answer] = await bridge.sendOperations(
        [historyRequest(nodeId, pageSettings, resumeAt)],
        historyTimeoutMilliseconds,
      );
      const page = historyPage(answer);
      if (started !== epoch.current) {
        // The node changed meanwhile: nobody will ask for this point again.
        if (page.continuationPoint) release(bridge, { nodeId, point: page.continuationPoint, settings: pageSettings }).catch(() => undefined);
        return;
      }
      held.current = page.continuationPoint ? { nodeId, point: page.continuationPoint, settings: pageSettings } : undefined;
      // Drawn as a transition: the pane's render of a page of thousands of values then runs in
      // tasks of its own, before the commit that hands the table its rows, instead of in the
      // same long task as the table taking them in and laying them out.
      answered = true;
      startTransition(() => setHistory((current) => withPage(current, page, pageSettings.maxValues, append)));
    } catch (failure) {
      if (started !== epoch.current) return;
      held.current = undefined;
      setHistory((current) => withFailure(errorText(failure), append ? current : undefined));
    } finally {
      // The button says "Reading…" until the rows it read are drawn, in the same render.
      if (started === epoch.current) {
        if (answered) startTransition(() => setBusy(false));
        else setBusy(false);
      }
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void read(false);
  };

  const registry = useValueSchemas(useUnseen(history.values), enabled);
  // The table is given the rows of its page only: 150,000 loaded values are sorted here, a
  // page appended by Load more merged into the order already there, and only the rows shown
  // get their status and value texts.
  const cells = useMemo<CellTexts>(() => {
    const written = new WeakMap<HistoryRow, Cells>();
    return (row) => {
      let texts = written.get(row);
      if (!texts) {
        texts = cellsOf(row.data, registry);
        written.set(row, texts);
      }
      return texts;
    };
  }, [registry]);
  const built = useRef<{ values: readonly unknown[]; rows: readonly HistoryRow[] } | undefined>(undefined);
  const rows = useMemo(() => {
    const next = historyRows(built.current, history.values);
    built.current = { values: history.values, rows: next };
    return next;
  }, [history.values]);
  const [sortModel, setSortModel] = useState<GridSortModel>(initialSort);
  const ordered = useRef<HistoryOrder | undefined>(undefined);
  const order = useMemo(() => {
    const sort = sortModel[0];
    if (!sort || !sort.sort) return undefined;
    const field = sort.field;
    const key =
      field === "source" || field === "server"
        ? (row: HistoryRow) => row[field]
        : (row: HistoryRow) => (field === "status" ? cells(row).status : cells(row).value);
    // The status and value texts change with the schemas: their order is made anew then.
    const previous = ordered.current && (field === "source" || field === "server") ? ordered.current : undefined;
    ordered.current = historyOrder(previous, rows, field, sort.sort === "desc", key);
    return ordered.current.order;
  }, [rows, sortModel, cells]);
  // Rows coming into the empty table are drawn in two steps: its first few rows, then, once
  // that frame is painted, the rest of its page. The grid's making of the rows in view at their
  // first showing was one task of up to 140 ms on a loaded machine.
  const [slicing, setSlicing] = useState({ rows, partial: false });
  if (slicing.rows !== rows) setSlicing({ rows, partial: slicing.rows.length === 0 && rows.length > firstRowsDrawn });
  const partial = slicing.rows === rows && slicing.partial;
  useEffect(() => {
    if (!partial) return;
    let live = true;
    void afterNextPaint().then(() => {
      if (live) startTransition(() => setSlicing({ rows, partial: false }));
    });
    return () => {
      live = false;
    };
  }, [partial, rows]);
  // The table keeps the page the reader is on and asks for its rows only.
  const pageRows = useMemo(
    () => ({
      count: rows.length,
      slice: (start: number, end: number) => {
        const shown: HistoryRow[] = [];
        const stop = Math.min(rows.length, end, partial ? start + firstRowsDrawn : end);
        for (let at = start; at < stop; at += 1) shown.push(rows[order ? order[at] : at]);
        return shown;
      },
    }),
    [rows, order, partial],
  );

  const [tableBox, setTableBox] = useState<HTMLDivElement | null>(null);
  const tableWidth = useElementWidth(tableBox);
  const { source, server, status, valueMinimum } = historyColumnWidths(tableWidth);
  const columns = useMemo(
    () => historyColumns({ source, server, status, valueMinimum }, cells),
    [source, server, status, valueMinimum, cells],
  );

  const disabled = !enabled || !isVariable || busy || !bridge;
  const feedback = feedbackText(history, isVariable, busy);

  return (
    <section className="xq-service-pane" role="region" aria-label="History" style={{ gridTemplateRows: "auto auto auto minmax(0, 1fr)" }}>
      <Box
        component="form"
        className="xq-service-controls"
        onSubmit={submit}
        noValidate
        sx={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(190px, 1fr))", gap: 1, alignItems: "center", minWidth: 0 }}
      >
        <TextField
          size="small"
          type="datetime-local"
          label="Start"
          value={settings.start}
          disabled={disabled}
          onChange={(event) => setSettings({ ...settings, start: event.target.value })}
          slotProps={{ inputLabel: { shrink: true }, htmlInput: { step: 1 } }}
        />
        <TextField
          size="small"
          type="datetime-local"
          label="End"
          value={settings.end}
          disabled={disabled}
          onChange={(event) => setSettings({ ...settings, end: event.target.value })}
          slotProps={{ inputLabel: { shrink: true }, htmlInput: { step: 1 } }}
        />
        <TextField
          size="small"
          type="number"
          label="Maximum values"
          value={Number.isNaN(settings.maxValues) ? "" : String(settings.maxValues)}
          disabled={disabled}
          onChange={(event) => setSettings({ ...settings, maxValues: event.target.value === "" ? Number.NaN : Number(event.target.value) })}
          slotProps={{ htmlInput: { min: 1, max: maximumValuesLimit } }}
        />
        <TextField
          select
          size="small"
          label="Timestamps"
          value={settings.timestampsToReturn}
          disabled={disabled}
          onChange={(event) => setSettings({ ...settings, timestampsToReturn: Number(event.target.value) })}
        >
          {timestampChoices.map((choice) => (
            <MenuItem key={choice.value} value={choice.value}>
              {choice.label}
            </MenuItem>
          ))}
        </TextField>
        <TextField
          size="small"
          label="Index range"
          placeholder="Optional, e.g. 0:9"
          value={settings.indexRange}
          disabled={disabled}
          onChange={(event) => setSettings({ ...settings, indexRange: event.target.value })}
        />
        <FormControlLabel
          disabled={disabled}
          control={
            <Checkbox
              size="small"
              checked={settings.returnBounds}
              onChange={(event) => setSettings({ ...settings, returnBounds: event.target.checked })}
            />
          }
          label="Return bounds"
        />
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button type="submit" variant="contained" disabled={disabled}>
            {busy ? "Reading…" : "Read history"}
          </Button>
          <Button variant="outlined" disabled={disabled || history.continuationPoint === undefined} onClick={() => void read(true)}>
            Load more
          </Button>
        </Box>
      </Box>
      <Typography
        className="xq-service-feedback"
        variant="body2"
        role={history.error && isVariable ? "alert" : "status"}
        color={history.error && isVariable ? "error" : undefined}
      >
        {feedback}
      </Typography>
      <div>{history.cut && isVariable ? <Alert severity="warning">{cutText(history.cut)}</Alert> : null}</div>
      <div className="xq-table-grid" ref={setTableBox}>
        <DataTable<HistoryRow>
          pageRows={pageRows}
          columns={columns}
          fillColumn="value"
          sortingMode="server"
          sortModel={sortModel}
          onSortModelChange={setSortModel}
          disableRowSelectionOnClick
          hideFooter={rows.length <= rowsPerPage}
          aria-label="Historical values"
        />
      </div>
    </section>
  );
}

export default HistoryPane;
