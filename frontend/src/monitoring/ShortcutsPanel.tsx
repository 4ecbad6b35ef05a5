// The node shortcuts table: pinned nodes with their live value, a five-minute sparkline and
// the time of the last update for variables, a call button for methods. The panel owns no
// rows; the main window's shortcut store or the Node Shortcuts window's mirror gives them.
import IconButton from "@mui/material/IconButton";
import Link from "@mui/material/Link";
import CloseIcon from "@mui/icons-material/Close";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import ShowChartIcon from "@mui/icons-material/ShowChart";
import type { GridColDef, GridRowId, GridRowSelectionModel } from "@mui/x-data-grid";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { MethodCallButton, NodeClassIcon, useNodeDropTarget, type NodeDragPayload } from "../address-space";
import { DataTable, Tooltip } from "../shared/components";
import { MonitoringEmptyState } from "./MonitoringEmptyState";
import { subscribeSparklineClock } from "./sparkline-clock";
import { localTimeWithMilliseconds, sparklineHeight, sparklinePath, type TrendSnapshot } from "./shortcut-trends";
import { dataValueStatus, dataValueStatusText, dataValueText, isUncertainOrBad, tooltipText, typedDataValueRows } from "./value-rows";
import { useElementWidth } from "../shared/use-element-width";

export interface ShortcutPanelRow {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
  objectId?: string;
  monitoredItem?: number;
  value?: unknown;
  lastUpdate?: number;
  error?: string;
}

export interface ShortcutsPanelProps {
  rows: readonly ShortcutPanelRow[];
  monitoredNodeIds?: readonly string[];
  namespaceColors?: unknown;
  readTrend?: (nodeId: string) => unknown;
  /** Changes when a trend's history arrived, so the sparklines draw it at once. */
  trendRevision?: number;
  selectedNode?: { nodeId: string };
  /** In the Node Shortcuts window: the node the main window's tree is dragging, if any. */
  draggedNode?: NodeDragPayload;
  enabled: boolean;
  onShowDataChange?: (nodeId: string) => void;
  onPopOut?: () => void;
  onAdd?: (node: NodeDragPayload) => void;
  onRemove?: (nodeId: string) => void;
  onSelect?: (nodeId: string) => void;
  onCall?: (method: NodeDragPayload, objectId?: string) => void;
}

export const waitingText = "Waiting…";
export const disconnectedText = "Disconnected";
const variableClass = 2;
const methodClass = 4;

export function shortcutName(row: Pick<ShortcutPanelRow, "displayName" | "browseName" | "nodeId">): string {
  return row.displayName || row.browseName || row.nodeId;
}

/** The Value column of a shortcut, and the tooltip that lists the value's rows. */
export function shortcutValueText(row: ShortcutPanelRow, connected: boolean): { text: string; tooltip: string } {
  if (row.nodeClass !== variableClass) return { text: "", tooltip: "" };
  if (!connected) return { text: disconnectedText, tooltip: "" };
  if (row.error) return { text: row.error, tooltip: row.error };
  if (row.value === undefined) return { text: waitingText, tooltip: "" };
  const tooltip = tooltipText(typedDataValueRows(row.value));
  const status = dataValueStatus(row.value);
  if (isUncertainOrBad(status)) return { text: dataValueStatusText(row.value), tooltip };
  return { text: dataValueText(row.value), tooltip };
}

function isSnapshot(value: unknown): value is TrendSnapshot {
  return typeof value === "object" && value !== null && Array.isArray((value as TrendSnapshot).points);
}

function useSparklineNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => subscribeSparklineClock(() => setNow(Date.now())), []);
  return now;
}

// A trend is read again only when its own shortcut received a value (its update time moved) or a
// history arrived (the revision): the grid redraws every row's cells when any row changes, and
// the others' trends did not.
const Sparkline = memo(function Sparkline({ nodeId, updated, revision, source, label }: {
  nodeId: string;
  updated: number | undefined;
  revision: number;
  source: RefObject<ShortcutsPanelProps>;
  label: string;
}) {
  const [box, setBox] = useState<HTMLButtonElement | null>(null);
  const width = useElementWidth(box);
  const now = useSparklineNow();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the update time and revision say when the trend changed
  const trend = useMemo(() => source.current.readTrend?.(nodeId), [source, nodeId, updated, revision]);
  const onShow = () => source.current.onShowDataChange?.(nodeId);
  const path = isSnapshot(trend) ? sparklinePath(trend, now, width) : "";
  return (
    <button type="button" ref={setBox} className="xq-sparkline" aria-label={label} onClick={onShow}>
      <svg width={width} height={sparklineHeight} viewBox={`0 0 ${width} ${sparklineHeight}`} aria-hidden="true">
        {path && <path d={path} />}
      </svg>
    </button>
  );
});

// A row's name and Remove cells draw again only for what they show: a new value redraws the
// row, and its Value, Trend and Last Update cells are what changed.
const ShortcutNameCell = memo(function ShortcutNameCell({ nodeId, name, nodeClass, objectId, monitored, enabled, source }: {
  nodeId: string;
  name: string;
  nodeClass: number;
  objectId: string | undefined;
  monitored: boolean;
  enabled: boolean;
  source: RefObject<ShortcutsPanelProps>;
}) {
  const icon = useMemo(() => ({ nodeClass }), [nodeClass]);
  return (
    <span className="xq-shortcut-name">
      <NodeClassIcon node={icon} />
      <span className="xq-ellipsis" title={nodeId}>
        {name}
      </span>
      {monitored && (
        <Tooltip title="Show monitored item in DataChange">
          <Link
            component="button"
            type="button"
            className="xq-shortcut-link"
            aria-label={"Show " + name + " in DataChange"}
            onClick={(event: { stopPropagation(): void }) => {
              event.stopPropagation();
              source.current.onShowDataChange?.(nodeId);
            }}
          >
            <ShowChartIcon fontSize="inherit" />
          </Link>
        </Tooltip>
      )}
      {nodeClass === methodClass && source.current.onCall && (
        <MethodCallButton
          name={name}
          disabled={!enabled}
          onCall={() => {
            const row = source.current.rows.find((entry) => entry.nodeId === nodeId);
            source.current.onCall?.(
              { nodeId, browseName: row?.browseName ?? "", displayName: row?.displayName ?? "", nodeClass },
              objectId,
            );
          }}
        />
      )}
    </span>
  );
});

const ShortcutRemoveCell = memo(function ShortcutRemoveCell({ nodeId, name, source }: {
  nodeId: string;
  name: string;
  source: RefObject<ShortcutsPanelProps>;
}) {
  return (
    <IconButton
      size="small"
      aria-label={"Remove " + name + " shortcut"}
      onClick={(event) => {
        event.stopPropagation();
        source.current.onRemove?.(nodeId);
      }}
    >
      <CloseIcon fontSize="inherit" />
    </IconButton>
  );
});

function rowId(row: ShortcutPanelRow): GridRowId {
  return row.nodeId;
}

export function ShortcutsPanel(props: ShortcutsPanelProps) {
  const { rows, enabled } = props;
  const latest = useRef(props);
  latest.current = props;
  const monitored = useMemo(() => new Set(props.monitoredNodeIds ?? []), [props.monitoredNodeIds]);
  const revision = props.trendRevision ?? 0;

  const columns = useMemo<GridColDef<ShortcutPanelRow>[]>(() => {
    const isMonitored = (row: ShortcutPanelRow) => row.nodeClass === variableClass && (row.monitoredItem !== undefined || monitored.has(row.nodeId));
    return [
      {
        field: "name",
        headerName: "Node Shortcuts",
        // The columns' least widths fit the panel beside the tree at the window's least width,
        // so each row's Remove button shows without scrolling sideways.
        minWidth: 140,
        flex: 1.5,
        renderCell: ({ row }) => (
          <ShortcutNameCell
            nodeId={row.nodeId}
            name={shortcutName(row)}
            nodeClass={row.nodeClass}
            objectId={row.objectId}
            monitored={isMonitored(row)}
            enabled={enabled}
            source={latest}
          />
        ),
      },
      {
        field: "value",
        headerName: "Value",
        minWidth: 90,
        flex: 1,
        renderCell: ({ row }) => {
          const { text, tooltip } = shortcutValueText(row, latest.current.enabled);
          return (
            <span className="xq-mono xq-ellipsis" title={tooltip}>
              {text}
            </span>
          );
        },
      },
      {
        field: "trend",
        headerName: "Trend",
        description: "Last five minutes; time scale grows during the first five minutes",
        minWidth: 80,
        flex: 0.7,
        renderCell: ({ row }) =>
          isMonitored(row) && latest.current.enabled && !row.error ? (
            <Sparkline
              nodeId={row.nodeId}
              updated={row.lastUpdate}
              revision={revision}
              source={latest}
              label={"Trend of " + shortcutName(row)}
            />
          ) : null,
      },
      {
        field: "lastUpdate",
        headerName: "Last Update",
        description: "Local time when the latest value update was received",
        width: 120,
        renderCell: ({ row }) => (
          <span className="xq-mono">{row.lastUpdate !== undefined && latest.current.enabled ? localTimeWithMilliseconds(row.lastUpdate) : ""}</span>
        ),
      },
      {
        field: "remove",
        headerName: "",
        width: 48,
        sortable: false,
        renderHeader: () =>
          latest.current.onPopOut ? (
            <Tooltip title="Open Node Shortcuts Window">
              <IconButton size="small" aria-label="Open Node Shortcuts Window" onClick={() => latest.current.onPopOut?.()}>
                <OpenInNewIcon fontSize="small" />
              </IconButton>
            </Tooltip>
          ) : null,
        renderCell: ({ row }) => <ShortcutRemoveCell nodeId={row.nodeId} name={shortcutName(row)} source={latest} />,
      },
    ];
    // Cells read the latest props, so a new callback from the host redraws nothing: a row's
    // cells, its trend among them, redraw when its own row changes, and all of them when the
    // sets change or a trend's history arrived.
  }, [monitored, enabled, revision]);

  const drop = useNodeDropTarget(enabled, (node) => {
    if (node) props.onAdd?.(node);
  }, props.draggedNode);

  // The grid's props keep their identity from one render to the next: the Explore pane draws
  // this panel whenever the selected node's details change, and the grid would draw itself
  // again whole for a new handler.
  const selectRow = useCallback((model: GridRowSelectionModel) => {
    const [first] = [...model.ids];
    if (first !== undefined && latest.current.enabled) latest.current.onSelect?.(String(first));
  }, []);

  const selected = props.selectedNode && rows.some((row) => row.nodeId === props.selectedNode?.nodeId) ? props.selectedNode.nodeId : undefined;
  const selection = useMemo(() => ({ type: "include" as const, ids: new Set<GridRowId>(selected === undefined ? [] : [selected]) }), [selected]);

  return (
    <section
      className="xq-shortcuts xq-monitor-drop"
      aria-label="Node Shortcuts"
      {...drop.targetProps}
    >
      <DataTable<ShortcutPanelRow>
        aria-label="Node Shortcuts table"
        rows={rows as ShortcutPanelRow[]}
        columns={columns}
        getRowId={rowId}
        hideFooter
        disableColumnMenu
        disableColumnSorting
        disableColumnFilter
        disableMultipleRowSelection
        slots={shortcutSlots}
        rowSelectionModel={selection}
        onRowSelectionModelChange={selectRow}
      />
    </section>
  );
}

function ShortcutsEmptyState() {
  return <MonitoringEmptyState />;
}
const shortcutSlots = { noRowsOverlay: ShortcutsEmptyState };
