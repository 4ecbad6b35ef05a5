// The Namespaces tool pane: the server's namespace table beside the NamespaceMetadata of the
// chosen namespace. It reads through the namespace cache and keeps only its own display state.
import Typography from "@mui/material/Typography";
import type { GridColDef, GridRowSelectionModel, GridValidRowModel } from "@mui/x-data-grid";
import { useEffect, useMemo, useState, type CSSProperties } from "react";
import { DataTable, NodeIdCell, Splitter, type DataTableProps } from "../shared/components";
import { namespaceArrayNodeId, noMetadataMessage, type NamespaceCache, type NamespaceCacheEntry, type NamespaceDetails } from "./namespace-model";

export interface NamespacesPaneProps {
  cache: NamespaceCache;
  enabled: boolean;
}

export const namespacesDisconnectedText = "Connect to a server to read its namespace table.";

const selectorWidth = { initial: 330, min: 220, max: 520 };

interface NamespaceRow {
  id: number;
  index: number;
  uri: string;
}

interface DetailRow {
  id: string;
  property: string;
  nodeId: string;
  value: string;
}

function Ellipsis({ value, mono = false }: { value?: unknown; mono?: boolean }) {
  const text = typeof value === "string" ? value : String(value ?? "");
  return (
    <span className={mono ? "xq-mono xq-ellipsis" : "xq-ellipsis"} title={text}>
      {text}
    </span>
  );
}

const namespaceColumns: GridColDef<NamespaceRow>[] = [
  { field: "index", headerName: "Index", type: "number", width: 68, minWidth: 60 },
  { field: "uri", headerName: "Namespace URI", minWidth: 180, renderCell: (params) => <Ellipsis value={params.value} mono /> },
];

const detailColumns: GridColDef<DetailRow>[] = [
  { field: "property", headerName: "Property", width: 210, minWidth: 140 },
  {
    field: "nodeId",
    headerName: "NodeId",
    width: 175,
    minWidth: 120,
    renderCell: (params) => (params.value ? <NodeIdCell value={params.value} /> : null),
  },
  { field: "value", headerName: "Value", minWidth: 240, renderCell: (params) => <Ellipsis value={params.value} /> },
];

/** The rows of the details grid for one namespace, with or without its metadata loaded. */
export function namespaceDetailRows(entry: NamespaceCacheEntry, details: NamespaceDetails | undefined): DetailRow[] {
  const rows: DetailRow[] = [
    { id: "index", property: "Namespace index", nodeId: namespaceArrayNodeId, value: String(entry.index) },
    { id: "uri", property: "NamespaceArray URI", nodeId: namespaceArrayNodeId, value: entry.uri },
  ];
  if (!details) return rows;
  if (details.metadataNodeId) {
    rows.push({
      id: "metadata",
      property: "NamespaceMetadata object",
      nodeId: details.metadataNodeId,
      value: details.metadataBrowseName || "NamespaceMetadataType",
    });
    details.properties.forEach((property, position) =>
      rows.push({
        id: `property-${position}`,
        property: property.group ? `${property.group} / ${property.name}` : property.name,
        nodeId: property.nodeId,
        value: property.value,
      }),
    );
  } else {
    rows.push({ id: "metadata", property: "NamespaceMetadata", nodeId: "", value: details.metadataError || noMetadataMessage });
  }
  return rows;
}

// Both tables of the pane: a fixed, unsorted grid without footer, named for assistive technology
// by its group and by itself.
function NamespaceTable<R extends GridValidRowModel>({ label, ...table }: { label: string } & DataTableProps<R>) {
  return (
    <div className="xq-table-grid" role="group" aria-label={label}>
      <DataTable<R> hideFooter disableColumnFilter disableColumnMenu disableColumnSorting aria-label={label} {...table} />
    </div>
  );
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function NamespacesPane({ cache, enabled }: NamespacesPaneProps) {
  const [entries, setEntries] = useState<NamespaceCacheEntry[] | undefined>(undefined);
  const [arrayError, setArrayError] = useState<string | undefined>(undefined);
  const [selected, setSelected] = useState<number | undefined>(undefined);
  const [details, setDetails] = useState<NamespaceDetails | undefined>(undefined);
  const [detailsError, setDetailsError] = useState<string | undefined>(undefined);
  const [width, setWidth] = useState(selectorWidth.initial);
  const [revision, setRevision] = useState(0);

  // A new connection clears the cache and tells its listeners; the pane then reads again.
  useEffect(() => cache.subscribeNamespaceArray(() => setRevision((count) => count + 1)), [cache]);

  useEffect(() => {
    setArrayError(undefined);
    if (!enabled) {
      setEntries(undefined);
      setSelected(undefined);
      return;
    }
    let current = true;
    const adopt = (list: NamespaceCacheEntry[]) => {
      setEntries(list);
      setSelected((index) => (index !== undefined && list.some((entry) => entry.index === index) ? index : list[0]?.index));
    };
    const cached = cache.peekNamespaceArray();
    if (cached) adopt([...cached]);
    else setEntries(undefined);
    cache.namespaceArray().then(
      (list) => {
        if (current) adopt(list);
      },
      (error: unknown) => {
        if (!current) return;
        setEntries([]);
        setSelected(undefined);
        setArrayError(messageOf(error));
      },
    );
    return () => {
      current = false;
    };
  }, [cache, enabled, revision]);

  useEffect(() => {
    setDetailsError(undefined);
    if (!enabled || selected === undefined) {
      setDetails(undefined);
      return;
    }
    let current = true;
    setDetails(cache.peekNamespaceDetails(selected));
    cache.namespaceDetails(selected).then(
      (loaded) => {
        if (current) setDetails(loaded);
      },
      (error: unknown) => {
        if (current) setDetailsError(messageOf(error));
      },
    );
    return () => {
      current = false;
    };
  }, [cache, enabled, selected, revision]);

  const rows = useMemo<NamespaceRow[]>(
    () => (entries ?? []).map((entry) => ({ id: entry.index, index: entry.index, uri: entry.uri })),
    [entries],
  );
  const selectedEntry = entries?.find((entry) => entry.index === selected);
  const detailRows = selectedEntry ? namespaceDetailRows(selectedEntry, details) : [];
  const selectionModel = useMemo<GridRowSelectionModel>(
    () => ({ type: "include", ids: new Set(selected === undefined ? [] : [selected]) }),
    [selected],
  );

  if (!enabled) {
    return (
      <div className="xq-empty-pane" role="region" aria-label="Namespaces">
        <Typography variant="body2" color="text.secondary">
          {namespacesDisconnectedText}
        </Typography>
      </div>
    );
  }

  const message = arrayError ?? detailsError;
  return (
    <section
      className="xq-namespaces-pane"
      role="region"
      aria-label="Namespaces"
      style={{ "--xq-namespace-selector-width": `${width}px` } as CSSProperties}
    >
      <NamespaceTable<NamespaceRow>
        label="Namespaces"
        rows={rows}
        columns={namespaceColumns}
        fillColumn="uri"
        loading={entries === undefined}
        rowSelectionModel={selectionModel}
        onRowClick={(params) => setSelected(params.row.index)}
      />
      <Splitter
        orientation="vertical"
        label="Resize namespace selector"
        valueNow={width}
        valueMin={selectorWidth.min}
        valueMax={selectorWidth.max}
        onMove={(delta) => setWidth((current) => Math.min(selectorWidth.max, Math.max(selectorWidth.min, current + delta)))}
        onReset={() => setWidth(selectorWidth.initial)}
      />
      <div className="xq-namespace-details">
        <NamespaceTable<DetailRow>
          label="Namespace details"
          rows={detailRows}
          columns={detailColumns}
          fillColumn="value"
          disableRowSelectionOnClick
          loading={selectedEntry !== undefined && details === undefined && detailsError === undefined}
        />
        {message ? (
          <Typography role="alert" variant="body2" color="error" className="xq-namespace-error">
            {message}
          </Typography>
        ) : null}
      </div>
    </section>
  );
}
