// The OPC UA FX pane: the server's Connection Managers, a manager's objects and connection
// configuration sets, the children of the chosen node with live values, and the manager's
// Edit and Process methods on the ticked sets. Every asynchronous step runs under an abort
// signal that the next change of its inputs aborts, so late answers never reach newer state.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Breadcrumbs from "@mui/material/Breadcrumbs";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import Link from "@mui/material/Link";
import List from "@mui/material/List";
import ListItem from "@mui/material/ListItem";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemText from "@mui/material/ListItemText";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { DataGrid, type GridColDef, type GridPaginationModel } from "@mui/x-data-grid";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useWhileShown } from "../shared/pane-shown";
import type { BridgeClient } from "../bridge/client";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { NodeIdPickerButton, nodeClassName, type ReferenceRecord } from "../address-space";
import { MethodCallDialog } from "../methods";
import { BrowseNameCell, NodeIdCell, SectionTitle, Splitter, StandardDialog } from "../shared/components";
import { normalizeNodeId } from "../shared/node-id";
import { BridgeContext } from "../shared/bridge-context";
import { TypedValueEditor, documentSummary, readTypedValue, writeTypedValue, type TypedValueDocument } from "../values";
import {
  detailChildren,
  findConnectionManagers,
  fxLabel,
  fxNamespaceIndex,
  isAbort,
  liveIntervalMilliseconds,
  loadConnectionManager,
  localName,
  managerMethod,
  nodeClasses,
  openInLocation,
  readFxValues,
  setsFolderName,
  type FxBridge,
  type FxNamespaceSource,
  type FxValue,
  type LoadedManager,
} from "./fx-model";

export interface FxPaneBridge extends FxBridge {
  subscribeNotifications: BridgeClient["subscribeNotifications"];
  sendCommand: BridgeClient["sendCommand"];
}

export interface FxPaneProps {
  enabled: boolean;
  bridge: FxPaneBridge | null | undefined;
  cache: FxNamespaceSource;
}

export const disconnectedText = "Connect to a Connection Manager to use OPC UA FX.";
export const noManagerText = "This server does not expose an OPC UA FX Connection Manager.";
export const methodExplanation =
  "This calls the connected Connection Manager only. A successful Process call acknowledges the request; inspect the connection-set state and diagnostics for completion.";

const selectorWidth = { initial: 280, minimum: 220, maximum: 500 };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function FxPane({ enabled, bridge, cache }: FxPaneProps) {
  if (!enabled || !bridge) {
    return (
      <Box sx={{ p: 2 }}>
        <Typography color="text.secondary">{disconnectedText}</Typography>
      </Box>
    );
  }
  return (
    <BridgeContext.Provider value={bridge as unknown as BridgeClient}>
      <FxConnectionManagerView bridge={bridge} cache={cache} />
    </BridgeContext.Provider>
  );
}

interface MethodRequest {
  method: ReferenceRecord;
  objectId: string;
  initialInputs?: Record<string, unknown>;
}

function useNamespaceIndex(cache: FxNamespaceSource): number | undefined {
  const namespaces = useSyncExternalStore(
    (listener) => cache.subscribeNamespaceArray(listener),
    () => cache.peekNamespaceArray(),
  );
  return fxNamespaceIndex(namespaces);
}

export function FxConnectionManagerView({ bridge, cache }: { bridge: FxPaneBridge; cache: FxNamespaceSource }) {
  const [managers, setManagers] = useState<ReferenceRecord[]>([]);
  const [selected, setSelected] = useState<string | undefined>(undefined);
  const [manager, setManager] = useState<LoadedManager | undefined>(undefined);
  const [location, setLocation] = useState<ReferenceRecord[]>([]);
  const [refresh, setRefresh] = useState(0);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState("");
  const [width, setWidth] = useState(selectorWidth.initial);
  const [ticked, setTicked] = useState<string[]>([]);
  const [call, setCall] = useState<MethodRequest | undefined>(undefined);
  const namespaceIndex = useNamespaceIndex(cache);

  useEffect(() => {
    const abort = new AbortController();
    setBusy(true);
    setError("");
    findConnectionManagers(bridge, cache, abort.signal).then(
      (found) => {
        if (abort.signal.aborted) return;
        setManagers(found);
        setSelected((current) => (current !== undefined && found.some((entry) => entry.nodeId === current) ? current : found[0]?.nodeId));
        setBusy(false);
      },
      (failure: unknown) => {
        if (isAbort(failure, abort.signal) || abort.signal.aborted) return;
        setError(messageOf(failure));
        setBusy(false);
      },
    );
    return () => abort.abort();
  }, [bridge, cache, refresh]);

  const chosen = managers.find((entry) => entry.nodeId === selected);
  useEffect(() => {
    setManager(undefined);
    setLocation([]);
    setTicked([]);
    setError("");
    if (!chosen || namespaceIndex === undefined) return;
    const abort = new AbortController();
    setBusy(true);
    loadConnectionManager(bridge, chosen, abort.signal, namespaceIndex).then(
      (loaded) => {
        if (abort.signal.aborted) return;
        setManager(loaded);
        setLocation([loaded.node]);
        setBusy(false);
      },
      (failure: unknown) => {
        if (abort.signal.aborted) return;
        setError(messageOf(failure));
        setBusy(false);
      },
    );
    return () => abort.abort();
  }, [bridge, chosen, namespaceIndex]);

  const openReference = (reference: ReferenceRecord) => {
    if (reference.nodeClass === nodeClasses.method) {
      const object = location.at(-1);
      if (object) setCall({ method: reference, objectId: object.nodeId });
      return;
    }
    setLocation((current) => openInLocation(current, reference));
  };

  const callOnSets = (name: string) => {
    if (!manager) return;
    const method = managerMethod(manager, namespaceIndex, name);
    if (method) setCall({ method, objectId: manager.node.nodeId, initialInputs: { ConnectionConfigurationSets: [...ticked] } });
  };
  const setMethodAvailable = (name: string) =>
    Boolean(manager && ticked.length > 0 && managerMethod(manager, namespaceIndex, name));

  const objects = manager
    ? manager.children.filter((child) => child.nodeClass === nodeClasses.object && localName(child.browseName) !== setsFolderName)
    : [];
  const current = location.at(-1);

  let content;
  if (error) content = <Alert severity="error">{error}</Alert>;
  else if (!manager) {
    content = (
      <Typography color="text.secondary" sx={{ p: 1 }}>
        {busy ? "Looking for Connection Managers…" : noManagerText}
      </Typography>
    );
  } else {
    content = (
      <Box sx={{ display: "grid", gridTemplateColumns: `${width}px 8px minmax(0, 1fr)`, minHeight: 0, height: "100%" }}>
        <Box sx={{ overflow: "auto", minHeight: 0 }}>
          <SectionTitle title="Connection Manager" />
          <List dense disablePadding>
            {[manager.node, ...objects].map((entry, index) => (
              <ListItemButton
                key={entry.nodeId}
                selected={current?.nodeId === entry.nodeId}
                onClick={() => setLocation(index === 0 ? [manager.node] : [manager.node, entry])}
              >
                <ListItemText primary={fxLabel(entry)} />
              </ListItemButton>
            ))}
          </List>
          <SectionTitle title="Connection sets" />
          {manager.sets.length === 0 ? (
            <Typography variant="body2" color="text.secondary" sx={{ px: 2, py: 1 }}>
              No connection sets configured.
            </Typography>
          ) : (
            <List dense disablePadding>
              {manager.sets.map((set) => (
                <ListItem key={set.nodeId} disablePadding>
                  <Checkbox
                    size="small"
                    checked={ticked.includes(set.nodeId)}
                    slotProps={{ input: { "aria-label": "Select " + fxLabel(set) } }}
                    onChange={(event) =>
                      setTicked((list) => (event.target.checked ? [...list, set.nodeId] : list.filter((id) => id !== set.nodeId)))
                    }
                  />
                  <ListItemButton selected={current?.nodeId === set.nodeId} onClick={() => setLocation([manager.node, set])}>
                    <ListItemText primary={fxLabel(set)} />
                  </ListItemButton>
                </ListItem>
              ))}
            </List>
          )}
        </Box>
        <Splitter
          orientation="vertical"
          label="Resize FX selector"
          valueNow={width}
          valueMin={selectorWidth.minimum}
          valueMax={selectorWidth.maximum}
          onMove={(delta) => setWidth((value) => Math.min(selectorWidth.maximum, Math.max(selectorWidth.minimum, value + delta)))}
          onReset={() => setWidth(selectorWidth.initial)}
        />
        <Box sx={{ display: "grid", gridTemplateRows: "auto minmax(0, 1fr)", minHeight: 0, minWidth: 0, pl: 1 }}>
          <Breadcrumbs aria-label="FX location" sx={{ py: 0.5 }}>
            {location.map((entry, index) =>
              index === location.length - 1 ? (
                <Typography key={entry.nodeId} color="text.primary" variant="body2">
                  {fxLabel(entry)}
                </Typography>
              ) : (
                <Link
                  key={entry.nodeId}
                  component="button"
                  variant="body2"
                  underline="hover"
                  onClick={() => setLocation(location.slice(0, index + 1))}
                >
                  {fxLabel(entry)}
                </Link>
              ),
            )}
          </Breadcrumbs>
          {current ? <FxDetailsView key={current.nodeId} bridge={bridge} node={current} onOpen={openReference} /> : null}
        </Box>
      </Box>
    );
  }

  return (
    <Box
      component="section"
      role="region"
      aria-label="OPC UA FX"
      sx={{ display: "grid", gridTemplateRows: "auto minmax(0, 1fr)", gap: 1, height: "100%", p: 1, boxSizing: "border-box", minHeight: 0 }}
    >
      {/* Room above the toolbar for the select's label, which rises over its outline once a
          manager is chosen and was cut at the pane's top edge. */}
      <Box sx={{ display: "flex", gap: 1, alignItems: "center", flexWrap: "wrap", pt: 0.75 }}>
        <TextField
          select
          size="small"
          label="Connection Manager"
          value={chosen ? chosen.nodeId : ""}
          disabled={managers.length === 0}
          sx={{ minWidth: 260 }}
          onChange={(event) => setSelected(event.target.value)}
        >
          {managers.map((entry) => (
            <MenuItem key={entry.nodeId} value={entry.nodeId}>
              {fxLabel(entry)}
            </MenuItem>
          ))}
        </TextField>
        <NodeIdPickerButton
          label="Connection Manager"
          value={selected ?? null}
          disabled={managers.length === 0}
          constraint={{ allowedNodeIds: managers.map((entry) => entry.nodeId) }}
          onChange={(nodeId) => {
            const wanted = normalizeNodeId(nodeId);
            if (managers.some((entry) => entry.nodeId === wanted)) setSelected(wanted);
          }}
        />
        <Button size="small" variant="outlined" disabled={busy} onClick={() => setRefresh((count) => count + 1)}>
          Refresh
        </Button>
        <Box sx={{ ml: "auto", display: "flex", gap: 1 }}>
          <Button size="small" variant="outlined" disabled={!setMethodAvailable("EditConnectionConfigurationSets")} onClick={() => callOnSets("EditConnectionConfigurationSets")}>
            Edit sets…
          </Button>
          <Button size="small" variant="outlined" disabled={!setMethodAvailable("ProcessConnectionConfigurationSets")} onClick={() => callOnSets("ProcessConnectionConfigurationSets")}>
            Process sets…
          </Button>
        </Box>
      </Box>
      <Box sx={{ minHeight: 0 }}>{content}</Box>
      {call ? (
        <MethodCallDialog
          open
          bridge={bridge as unknown as BridgeClient}
          method={{ nodeId: call.method.nodeId, displayName: call.method.displayName, browseName: call.method.browseName }}
          objectId={call.objectId}
          initialInputs={call.initialInputs}
          explanation={methodExplanation}
          onClose={() => {
            setCall(undefined);
            setRefresh((count) => count + 1);
          }}
        />
      ) : null}
    </Box>
  );
}

interface DetailRow {
  id: string;
  reference: ReferenceRecord;
  browseName: string;
  nodeClass: string;
  nodeId: string;
  value: string;
}

export function FxDetailsView({ bridge, node, onOpen }: { bridge: FxBridge; node: ReferenceRecord; onOpen: (reference: ReferenceRecord) => void }) {
  const [children, setChildren] = useState<ReferenceRecord[]>([]);
  const [values, setValues] = useState<Map<string, FxValue>>(new Map());
  const [page, setPage] = useState<GridPaginationModel>({ page: 0, pageSize: 25 });
  const [refresh, setRefresh] = useState(0);
  const [live, setLive] = useState(true);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [dialog, setDialog] = useState<{ node: ReferenceRecord; document: TypedValueDocument } | undefined>(undefined);

  useEffect(() => {
    const abort = new AbortController();
    setLoading(true);
    setError("");
    detailChildren(bridge, node.nodeId, abort.signal).then(
      (found) => {
        if (abort.signal.aborted) return;
        setChildren(found);
        setLoading(false);
      },
      (failure: unknown) => {
        if (abort.signal.aborted) return;
        setError(messageOf(failure));
        setLoading(false);
      },
    );
    return () => abort.abort();
  }, [bridge, node.nodeId, refresh]);

  // The values are read, and read again while live, only while the pane shows.
  useWhileShown(() => {
    setValues(new Map());
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const shown = children.slice(page.page * page.pageSize, (page.page + 1) * page.pageSize);
    const read = () => {
      readFxValues(bridge, shown, abort.signal)
        .then(
          (read) => {
            if (!abort.signal.aborted) setValues(read);
          },
          (failure: unknown) => {
            if (!abort.signal.aborted) setError(messageOf(failure));
          },
        )
        .finally(() => {
          if (live && !abort.signal.aborted) timer = setTimeout(read, liveIntervalMilliseconds);
        });
    };
    read();
    return () => {
      abort.abort();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [bridge, children, page, live, refresh]);

  const rows = useMemo<DetailRow[]>(
    () =>
      children.map((child) => {
        const value = values.get(child.nodeId);
        let text = "";
        if (child.nodeClass === nodeClasses.variable) {
          if (value === undefined) text = "…";
          else if (typeof value === "string") text = value;
          else {
            try {
              text = documentSummary(value);
            } catch (failure) {
              text = messageOf(failure);
            }
          }
        }
        return {
          id: child.nodeId,
          reference: child,
          browseName: child.browseName,
          nodeClass: nodeClassName(child.nodeClass),
          nodeId: child.nodeId,
          value: text,
        };
      }),
    [children, values],
  );

  const activate = (reference: ReferenceRecord) => {
    if (reference.nodeClass === nodeClasses.variable) {
      const value = values.get(reference.nodeId);
      if (value !== undefined && typeof value !== "string") setDialog({ node: reference, document: value });
      return;
    }
    onOpen(reference);
  };

  const columns: GridColDef<DetailRow>[] = [
    { field: "browseName", headerName: "BrowseName", width: 260, minWidth: 160, renderCell: (params) => <BrowseNameCell value={params.value} /> },
    { field: "nodeClass", headerName: "NodeClass", width: 110 },
    { field: "nodeId", headerName: "NodeId", width: 165, renderCell: (params) => <NodeIdCell value={params.value} /> },
    {
      field: "action",
      headerName: "",
      width: 110,
      sortable: false,
      renderCell: (params) => {
        const reference = params.row.reference;
        const isVariable = reference.nodeClass === nodeClasses.variable;
        const label = isVariable ? "Details" : reference.nodeClass === nodeClasses.method ? "Call…" : "Open";
        const ready = !isVariable || (values.get(reference.nodeId) !== undefined && typeof values.get(reference.nodeId) !== "string");
        return (
          <Button size="small" variant="outlined" disabled={!ready} onClick={() => activate(reference)} aria-label={`${label} ${fxLabel(reference)}`}>
            {label}
          </Button>
        );
      },
    },
    {
      field: "value",
      headerName: "Value",
      minWidth: 180,
      flex: 1,
      renderCell: (params) => (
        <Box component="span" title={params.value as string} sx={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {params.value as string}
        </Box>
      ),
    },
  ];

  return (
    <Box sx={{ display: "grid", gridTemplateRows: "auto minmax(0, 1fr) auto", gap: 0.5, minHeight: 0, height: "100%" }}>
      <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
        <FormControlLabel
          control={<Checkbox size="small" checked={live} onChange={(event) => setLive(event.target.checked)} />}
          label="Live values (2 s)"
        />
        <Button size="small" variant="outlined" onClick={() => setRefresh((count) => count + 1)}>
          Refresh details
        </Button>
      </Box>
      <DataGrid<DetailRow>
        aria-label="FX details"
        rows={rows}
        columns={columns}
        loading={loading}
        density="compact"
        pagination
        paginationModel={page}
        onPaginationModelChange={setPage}
        pageSizeOptions={[25, 50, 100]}
        disableColumnSorting
        disableColumnFilter
        disableColumnMenu
        disableRowSelectionOnClick
        onRowDoubleClick={(params) => activate(params.row.reference)}
      />
      {error ? <Alert severity="error">{error}</Alert> : null}
      {dialog ? (
        <FxValueDialog
          bridge={bridge}
          node={dialog.node}
          document={dialog.document}
          onClose={() => {
            setDialog(undefined);
            setRefresh((count) => count + 1);
          }}
        />
      ) : null}
    </Box>
  );
}

export function FxValueDialog({
  bridge,
  node,
  document,
  onClose,
}: {
  bridge: FxBridge;
  node: ReferenceRecord;
  document: TypedValueDocument;
  onClose: () => void;
}) {
  // The row holds a large value's first part only: the dialog shows and edits the whole one.
  const [whole, setWhole] = useState<TypedValueDocument | undefined>(document.preview ? undefined : document);
  const [copy, setCopy] = useState<TypedValueDocument>(document);
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const editable = whole !== undefined && whole.writable && whole.schemaComplete;
  useEffect(() => {
    if (!document.preview) return;
    let current = true;
    readTypedValue(bridge as unknown as BridgeClient, node.nodeId).then(
      (read) => {
        if (!current) return;
        setWhole(read);
        setCopy(read);
      },
      (failure: unknown) => current && setError(messageOf(failure)),
    );
    return () => {
      current = false;
    };
  }, [bridge, node.nodeId, document]);

  const apply = async () => {
    if (!editing) {
      onClose();
      return;
    }
    setBusy(true);
    setError("");
    try {
      await writeTypedValue(bridge as unknown as BridgeClient, node.nodeId, copy);
      onClose();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <StandardDialog
      open
      title={fxLabel(node)}
      maxWidth="md"
      fullWidth
      busy={busy}
      showCancel={false}
      applyLabel={editing ? "Write" : "Close"}
      onApply={() => void apply()}
      onClose={onClose}
      titleStatus={error ? { tone: "error", text: error } : undefined}
    >
      <Box sx={{ display: "flex", gap: 1, alignItems: "center", mb: 1 }}>
        <NodeIdCell value={node.nodeId} />
        {editable ? (
          <FormControlLabel
            sx={{ ml: "auto" }}
            control={<Checkbox size="small" checked={editing} disabled={busy} onChange={(event) => setEditing(event.target.checked)} />}
            label="Edit value"
          />
        ) : null}
      </Box>
      {whole === undefined ? (
        <Typography variant="body2" color="text.secondary" sx={{ minHeight: 120 }}>
          {error ? "Unable to read the whole value." : "Reading the whole value…"}
        </Typography>
      ) : (
      <TypedValueEditor
        document={copy}
        readOnly={!editing}
        allowDataTypeChange={false}
        onChange={(value, runtimeDataTypeId, registry) =>
          setCopy((current) => ({
            ...current,
            value,
            valueJson: valueJsonTransport(value),
            ...(registry ? { schemasById: new Map(registry), schemas: [...registry.values()] } : {}),
            ...(runtimeDataTypeId ? { runtimeDataTypeId } : {}),
          }))
        }
      />
      )}
      {error ? (
        <Alert severity="error" sx={{ mt: 1 }}>
          {error}
        </Alert>
      ) : null}
    </StandardDialog>
  );
}

export default FxPane;
