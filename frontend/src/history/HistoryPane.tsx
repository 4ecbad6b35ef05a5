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
import type { GridColDef } from "@mui/x-data-grid";
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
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
  historyPage,
  historyRequest,
  historyTimeoutMilliseconds,
  initialHistorySettings,
  maximumValuesLimit,
  timestampChoices,
  withFailure,
  withPage,
  type HistoryColumnWidths,
  type HistorySettings,
  type HistoryState,
} from "./history";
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

interface Row {
  id: number;
  source: string;
  server: string;
  status: string;
  value: string;
}

const noValue = "—";

function historyColumns(widths: HistoryColumnWidths): GridColDef<Row>[] {
  return [
    { field: "source", headerName: "Source Timestamp", width: widths.source },
    { field: "server", headerName: "Server Timestamp", width: widths.server },
    { field: "status", headerName: "Status", width: widths.status },
    { field: "value", headerName: "Value", minWidth: widths.valueMinimum, flex: 1 },
  ];
}

const initialSort = { sorting: { sortModel: [{ field: "source", sort: "desc" as const }] } };

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function release(bridge: HistoryPaneBridge, held: HeldPoint): Promise<OperationResult[]> {
  return bridge.sendOperations([historyRequest(held.nodeId, held.settings, held.point, true)], historyTimeoutMilliseconds);
}

function rowOf(dataValue: unknown, index: number, registry: SchemaRegistry): Row {
  const entries = new Map(dataValueRows(dataValue).map((entry) => [entry.label, entry.value]));
  let value = entries.has("Value") ? (entries.get("Value") as string) : noValue;
  if (entries.has("Value")) {
    try {
      value = documentSummary(dataValueDocument(dataValue, registry));
    } catch {
      // The JSON text of the formatter stands when the value cannot be read through a schema.
    }
  }
  return {
    id: index,
    source: entries.get("Source timestamp") ?? noValue,
    server: entries.get("Server timestamp") ?? noValue,
    status: entries.get("Status") ?? "Good (implicit)",
    value,
  };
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
  // it again, so the pane forgets it and keeps the pages it shows. The first read after a
  // reconnection then starts afresh instead of releasing a point the new session never had.
  useEffect(() => {
    if (enabled) return;
    held.current = undefined;
    setHistory((current) => (current.continuationPoint === undefined ? current : { ...current, continuationPoint: undefined }));
  }, [enabled]);

  const read = async (append: boolean) => {
    if (!bridge || !isVariable) return;
    const started = epoch.current;
    const requestSettings = settings;
    setBusy(true);
    setHistory((current) => ({ ...current, error: "" }));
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
      setHistory((current) => withPage(current, page, pageSettings.maxValues, append));
    } catch (failure) {
      if (started !== epoch.current) return;
      held.current = undefined;
      setHistory((current) => withFailure(errorText(failure), append ? current : undefined));
    } finally {
      if (started === epoch.current) setBusy(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void read(false);
  };

  const registry = useValueSchemas(history.values, enabled);
  // Rows built for the loaded values are kept across Load more, so a page appended to 90,000
  // values builds only its own rows; the schemas change what a value shows, so new ones
  // start over.
  const built = useRef<{ registry: SchemaRegistry; rows: WeakMap<object, Row> } | undefined>(undefined);
  const rows = useMemo(() => {
    if (built.current?.registry !== registry) built.current = { registry, rows: new WeakMap() };
    const cache = built.current.rows;
    return history.values.map((value, index) => {
      if (typeof value !== "object" || value === null) return rowOf(value, index, registry);
      let row = cache.get(value);
      if (row?.id !== index) {
        row = rowOf(value, index, registry);
        cache.set(value, row);
      }
      return row;
    });
  }, [history.values, registry]);

  const [tableBox, setTableBox] = useState<HTMLDivElement | null>(null);
  const { source, server, status, valueMinimum } = historyColumnWidths(useElementWidth(tableBox));
  const columns = useMemo(
    () => historyColumns({ source, server, status, valueMinimum }),
    [source, server, status, valueMinimum],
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
        <DataTable<Row>
          rows={rows}
          columns={columns}
          fillColumn="value"
          initialState={initialSort}
          disableRowSelectionOnClick
          hideFooter={rows.length <= 100}
          aria-label="Historical values"
        />
      </div>
    </section>
  );
}

export default HistoryPane;
