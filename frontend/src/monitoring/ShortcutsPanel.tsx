// The node shortcuts table: pinned nodes with their live value, a five-minute sparkline and
// the time of the last update for variables, a call button for methods. The panel owns no
// rows; the main window's shortcut store or the Node Shortcuts window's mirror gives them.
import IconButton from "@mui/material/IconButton";
import Link from "@mui/material/Link";
import CloseIcon from "@mui/icons-material/Close";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import ShowChartIcon from "@mui/icons-material/ShowChart";
import type { GridColDef, GridRowId, GridRowSelectionModel } from "@mui/x-data-grid";
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useReducer,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type RefObject,
} from "react";
import { MethodCallButton, NodeClassIcon, useNodeDropTarget, type NodeDragPayload } from "../address-space";
import { DataTable, Tooltip } from "../shared/components";
import { MonitoringEmptyState } from "./MonitoringEmptyState";
import { subscribeSparklineClock } from "./sparkline-clock";
import { localTimeWithMilliseconds, sparklineHeight, sparklinePath, trendWindowMilliseconds, type TrendSnapshot } from "./shortcut-trends";
import { dataValueStatus, dataValueStatusText, dataValueText, isUncertainOrBad, tooltipText, typedDataValueRows } from "./value-rows";
import { useElementWidth } from "../shared/use-element-width";
import { useWhileShown } from "../shared/pane-shown";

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

/**
 * The newest rows for the cells that show their live parts. The grid is handed only the rows'
 * frames (names, class, object), which a new value leaves as they were, so it never draws
 * itself again for values; each live cell reads its own row here and draws again only when
 * that row changed.
 */
class LiveRows {
  private shown = new Map<string, ShortcutPanelRow>();
  private told = new Map<string, ShortcutPanelRow>();
  private readonly listeners = new Map<string, Set<() => void>>();

  /** During the panel's render: cells drawn in the same pass read these rows. */
  take(rows: readonly ShortcutPanelRow[]): void {
    const shown = new Map<string, ShortcutPanelRow>();
    for (const row of rows) shown.set(row.nodeId, row);
    this.shown = shown;
  }

  /** Once the panel committed: the cells whose row changed since they were told draw again. */
  tell(): void {
    for (const nodeId of [...this.told.keys()]) if (!this.shown.has(nodeId)) this.told.delete(nodeId);
    for (const [nodeId, row] of this.shown) {
      if (this.told.get(nodeId) === row) continue;
      this.told.set(nodeId, row);
      const listeners = this.listeners.get(nodeId);
      if (listeners) for (const listener of [...listeners]) listener();
    }
  }

  row(nodeId: string): ShortcutPanelRow | undefined {
    return this.shown.get(nodeId);
  }

  subscribe(nodeId: string, listener: () => void): () => void {
    let listeners = this.listeners.get(nodeId);
    if (!listeners) this.listeners.set(nodeId, (listeners = new Set()));
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
      if (listeners.size === 0 && this.listeners.get(nodeId) === listeners) this.listeners.delete(nodeId);
    };
  }
}

interface CellContext {
  live: LiveRows;
  source: RefObject<ShortcutsPanelProps>;
  monitored: ReadonlySet<string>;
  enabled: boolean;
  revision: number;
}

// What the cells share that is not in a row: it reaches them past the grid, which a change of
// it does not draw again.
const ShortcutCells = createContext<CellContext | null>(null);

function useCells(): CellContext {
  const cells = useContext(ShortcutCells);
  if (!cells) throw new Error("A shortcut cell outside its panel");
  return cells;
}

function useLiveRow(nodeId: string): ShortcutPanelRow | undefined {
  const { live } = useCells();
  const subscribe = useCallback((listener: () => void) => live.subscribe(nodeId, listener), [live, nodeId]);
  const read = useCallback(() => live.row(nodeId), [live, nodeId]);
  return useSyncExternalStore(subscribe, read, read);
}

/** The part of a row the grid is handed: what a new value leaves as it was. */
interface ShortcutFrame {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
  objectId?: string;
  /** The row has a monitored item of its own. */
  hasItem: boolean;
}

function sameFrame(frame: ShortcutFrame, row: ShortcutPanelRow): boolean {
  return (
    frame.browseName === row.browseName &&
    frame.displayName === row.displayName &&
    frame.nodeClass === row.nodeClass &&
    frame.objectId === row.objectId &&
    frame.hasItem === (row.monitoredItem !== undefined)
  );
}

function frameOf(row: ShortcutPanelRow): ShortcutFrame {
  const frame: ShortcutFrame = {
    nodeId: row.nodeId,
    browseName: row.browseName,
    displayName: row.displayName,
    nodeClass: row.nodeClass,
    hasItem: row.monitoredItem !== undefined,
  };
  if (row.objectId !== undefined) frame.objectId = row.objectId;
  return frame;
}

/** The frames of `rows`, each the one held before where it is the same, and the list held before where all are. */
function keptFrames(before: readonly ShortcutFrame[], rows: readonly ShortcutPanelRow[]): readonly ShortcutFrame[] {
  const held = before.length > 0 ? new Map(before.map((frame) => [frame.nodeId, frame])) : undefined;
  let changed = before.length !== rows.length;
  const frames = rows.map((row, index) => {
    const previous = held?.get(row.nodeId);
    const frame = previous && sameFrame(previous, row) ? previous : frameOf(row);
    if (frame !== before[index]) changed = true;
    return frame;
  });
  return changed ? frames : before;
}

function isMonitored(frame: Pick<ShortcutFrame, "nodeId" | "nodeClass" | "hasItem">, monitored: ReadonlySet<string>): boolean {
  return frame.nodeClass === variableClass && (frame.hasItem || monitored.has(frame.nodeId));
}

// A sparkline whose points all lie at or before its left edge draws the same line whatever the
// time: it follows the clock only while a point is inside its five minutes.
function movesWithTime(trend: TrendSnapshot | undefined, now: number): boolean {
  const last = trend?.points[trend.points.length - 1];
  return last !== undefined && last.time > Math.max(trend!.startedAt, now - trendWindowMilliseconds);
}

// Draws the sparkline again at each tick of the shared clock while `moving` and its pane shows.
function useSparklineClock(moving: boolean): void {
  const [, tick] = useReducer((count: number) => count + 1, 0);
  useWhileShown(() => (moving ? subscribeSparklineClock(tick) : undefined), [moving]);
}

// A trend is read again only when its own shortcut received a value (its update time moved) or a
// history arrived (the revision).
const Sparkline = memo(function Sparkline({ nodeId, updated, revision, source, label }: {
  nodeId: string;
  updated: number | undefined;
  revision: number;
  source: RefObject<ShortcutsPanelProps>;
  label: string;
}) {
  const [box, setBox] = useState<HTMLButtonElement | null>(null);
  const width = useElementWidth(box);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the update time and revision say when the trend changed
  const read = useMemo(() => source.current.readTrend?.(nodeId), [source, nodeId, updated, revision]);
  const trend = isSnapshot(read) ? read : undefined;
  const now = Date.now();
  useSparklineClock(movesWithTime(trend, now));
  const onShow = () => source.current.onShowDataChange?.(nodeId);
  const path = trend ? sparklinePath(trend, now, width) : "";
  return (
    <button type="button" ref={setBox} className="xq-sparkline" aria-label={label} onClick={onShow}>
      <svg width={width} height={sparklineHeight} viewBox={`0 0 ${width} ${sparklineHeight}`} aria-hidden="true">
        {path && <path d={path} />}
      </svg>
    </button>
  );
});

// The name and Remove cells draw from the frame: a new value does not reach them.
const ShortcutNameCell = memo(function ShortcutNameCell({ frame }: { frame: ShortcutFrame }) {
  const { source, monitored, enabled } = useCells();
  const { nodeId, nodeClass, objectId } = frame;
  const name = shortcutName(frame);
  const icon = useMemo(() => ({ nodeClass }), [nodeClass]);
  return (
    <span className="xq-shortcut-name">
      <NodeClassIcon node={icon} />
      <span className="xq-ellipsis" title={nodeId}>
        {name}
      </span>
      {isMonitored(frame, monitored) && (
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
          onCall={() => source.current.onCall?.({ nodeId, browseName: frame.browseName, displayName: frame.displayName, nodeClass }, objectId)}
        />
      )}
    </span>
  );
});

const ShortcutValueCell = memo(function ShortcutValueCell({ nodeId }: { nodeId: string }) {
  const { enabled } = useCells();
  const row = useLiveRow(nodeId);
  const { text, tooltip } = row ? shortcutValueText(row, enabled) : { text: "", tooltip: "" };
  return (
    <span className="xq-mono xq-ellipsis" title={tooltip}>
      {text}
    </span>
  );
});

const ShortcutTrendCell = memo(function ShortcutTrendCell({ frame }: { frame: ShortcutFrame }) {
  const { source, monitored, enabled, revision } = useCells();
  const row = useLiveRow(frame.nodeId);
  if (!row || !isMonitored(frame, monitored) || !enabled || row.error) return null;
  return (
    <Sparkline nodeId={frame.nodeId} updated={row.lastUpdate} revision={revision} source={source} label={"Trend of " + shortcutName(frame)} />
  );
});

const ShortcutUpdateCell = memo(function ShortcutUpdateCell({ nodeId }: { nodeId: string }) {
  const { enabled } = useCells();
  const lastUpdate = useLiveRow(nodeId)?.lastUpdate;
  return <span className="xq-mono">{lastUpdate !== undefined && enabled ? localTimeWithMilliseconds(lastUpdate) : ""}</span>;
});

const ShortcutRemoveCell = memo(function ShortcutRemoveCell({ frame }: { frame: ShortcutFrame }) {
  const { source } = useCells();
  return (
    <IconButton
      size="small"
      aria-label={"Remove " + shortcutName(frame) + " shortcut"}
      onClick={(event) => {
        event.stopPropagation();
        source.current.onRemove?.(frame.nodeId);
      }}
    >
      <CloseIcon fontSize="inherit" />
    </IconButton>
  );
});

function PopOutHeader() {
  const { source } = useCells();
  return source.current.onPopOut ? (
    <Tooltip title="Open Node Shortcuts Window">
      <IconButton size="small" aria-label="Open Node Shortcuts Window" onClick={() => source.current.onPopOut?.()}>
        <OpenInNewIcon fontSize="small" />
      </IconButton>
    </Tooltip>
  ) : null;
}

function rowId(frame: ShortcutFrame): GridRowId {
  return frame.nodeId;
}

// One set of columns for every panel: what a cell shows beyond its frame comes through the
// cells' context, so nothing the host changes makes the grid lay its columns out again.
const shortcutColumns: GridColDef<ShortcutFrame>[] = [
  {
    field: "name",
    headerName: "Node Shortcuts",
    // The columns' least widths fit the panel beside the tree at the window's least width,
    // so each row's Remove button shows without scrolling sideways.
    minWidth: 140,
    flex: 1.5,
    renderCell: ({ row }) => <ShortcutNameCell frame={row} />,
  },
  {
    field: "value",
    headerName: "Value",
    minWidth: 90,
    flex: 1,
    renderCell: ({ row }) => <ShortcutValueCell nodeId={row.nodeId} />,
  },
  {
    field: "trend",
    headerName: "Trend",
    description: "Last five minutes; time scale grows during the first five minutes",
    minWidth: 80,
    flex: 0.7,
    renderCell: ({ row }) => <ShortcutTrendCell frame={row} />,
  },
  {
    field: "lastUpdate",
    headerName: "Last Update",
    description: "Local time when the latest value update was received",
    width: 120,
    renderCell: ({ row }) => <ShortcutUpdateCell nodeId={row.nodeId} />,
  },
  {
    field: "remove",
    headerName: "",
    width: 48,
    sortable: false,
    renderHeader: () => <PopOutHeader />,
    renderCell: ({ row }) => <ShortcutRemoveCell frame={row} />,
  },
];

export function ShortcutsPanel(props: ShortcutsPanelProps) {
  const { rows, enabled } = props;
  const latest = useRef(props);
  latest.current = props;
  const monitored = useMemo(() => new Set(props.monitoredNodeIds ?? []), [props.monitoredNodeIds]);
  const revision = props.trendRevision ?? 0;
  const [live] = useState(() => new LiveRows());
  live.take(rows);
  useLayoutEffect(() => live.tell());
  const framesHeld = useRef<readonly ShortcutFrame[]>([]);
  const frames = keptFrames(framesHeld.current, rows);
  useLayoutEffect(() => {
    framesHeld.current = frames;
  });
  const cells = useMemo<CellContext>(() => ({ live, source: latest, monitored, enabled, revision }), [live, monitored, enabled, revision]);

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
      <ShortcutCells.Provider value={cells}>
        <DataTable<ShortcutFrame>
          aria-label="Node Shortcuts table"
          rows={frames as ShortcutFrame[]}
          columns={shortcutColumns}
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
      </ShortcutCells.Provider>
    </section>
  );
}

function ShortcutsEmptyState() {
  return <MonitoringEmptyState />;
}
const shortcutSlots = { noRowsOverlay: ShortcutsEmptyState };
