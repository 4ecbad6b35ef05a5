// The Node Shortcuts window's copy of the main window's shortcuts, with trends of its own. A
// trend starts from the values this window sees and becomes the main window's full history
// once that arrives; until then its sparkline draws nothing.
import { nodeDragPayloadOf, type NodeDragPayload } from "../address-space";
import { objectsFolderNode, type SelectedNodeSummary } from "./datachange-mirror";
import { recordDataValue, TrendBuffer, trendSnapshotOf, type TrendSnapshot } from "./shortcut-trends";
import type { ShortcutPanelRow } from "./ShortcutsPanel";

export interface ShortcutsState {
  endpointUrl: string;
  connectionState: string;
  selectedNode: SelectedNodeSummary;
  rows: readonly ShortcutPanelRow[];
  monitoredNodeIds: readonly string[];
  namespaceColors: unknown;
  /** The node the main window's tree is dragging, if a drag is under way. */
  draggedNode?: NodeDragPayload;
}

export const emptyShortcutsState: ShortcutsState = Object.freeze({
  endpointUrl: "",
  connectionState: "disconnected",
  selectedNode: objectsFolderNode,
  rows: [],
  monitoredNodeIds: [],
  namespaceColors: {},
});

interface LocalTrend {
  item: number;
  buffer: TrendBuffer;
  lastRecorded?: number;
  ready: boolean;
  requested: boolean;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const variableClass = 2;

// Two members of a published state alike: every state arrives as fresh objects parsed from
// its text, so equal content is compared as content.
function sameContent(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * The rows of a new state, each the row held before where its content is the same, and the
 * list held before where every row is: the table draws again only the rows that changed, and
 * nothing for a state that changed none of them.
 */
export function keptRows(before: readonly ShortcutPanelRow[], next: readonly ShortcutPanelRow[]): readonly ShortcutPanelRow[] {
  const held = new Map(before.map((row) => [row.nodeId, row]));
  let changed = before.length !== next.length;
  const rows = next.map((row, index) => {
    const previous = held.get(row.nodeId);
    const kept = previous !== undefined && sameRow(previous, row) ? previous : row;
    if (kept !== before[index]) changed = true;
    return kept;
  });
  return changed ? rows : before;
}

function sameRow(a: ShortcutPanelRow, b: ShortcutPanelRow): boolean {
  const keys = Object.keys(a) as (keyof ShortcutPanelRow)[];
  return keys.length === Object.keys(b).length && keys.every((key) => key in b && sameContent(a[key], b[key]));
}

/** `next`, or `before` where it holds the same content. */
function kept<T>(before: T, next: T): T {
  return sameContent(before, next) ? before : next;
}

export class ShortcutsMirror {
  state: ShortcutsState = emptyShortcutsState;
  /** Raised whenever a trend's history arrived. */
  revision = 0;
  private readonly trends = new Map<string, LocalTrend>();

  constructor(
    private readonly requestTrend: (endpointUrl: string, nodeId: string) => void,
    private readonly now: () => number = Date.now,
  ) {}

  /** Takes a published state; false when it is not one. */
  accept(raw: unknown): boolean {
    if (!isRecord(raw) || raw.schemaVersion !== 1) return false;
    const endpointUrl = typeof raw.endpointUrl === "string" ? raw.endpointUrl : "";
    const connectionState = typeof raw.connectionState === "string" ? raw.connectionState : "disconnected";
    const rows = Array.isArray(raw.rows)
      ? (raw.rows.filter((row) => isRecord(row) && typeof row.nodeId === "string") as ShortcutPanelRow[])
      : [];
    if (endpointUrl !== this.state.endpointUrl || connectionState !== "connected") this.trends.clear();
    const present = new Set(rows.map((row) => row.nodeId));
    for (const nodeId of [...this.trends.keys()]) if (!present.has(nodeId)) this.trends.delete(nodeId);

    for (const row of rows) {
      if (row.nodeClass !== variableClass || row.monitoredItem === undefined || connectionState !== "connected") continue;
      let trend = this.trends.get(row.nodeId);
      if (!trend || trend.item !== row.monitoredItem) {
        trend = { item: row.monitoredItem, buffer: new TrendBuffer(), ready: false, requested: false };
        this.trends.set(row.nodeId, trend);
      }
      if (row.value !== undefined && row.lastUpdate !== trend.lastRecorded) {
        trend.lastRecorded = row.lastUpdate;
        recordDataValue(trend.buffer, row.lastUpdate ?? this.now(), row.value);
      }
    }

    const history = isRecord(raw.trend) ? raw.trend : undefined;
    if (history && typeof history.nodeId === "string") {
      const trend = this.trends.get(history.nodeId);
      const snapshot = trendSnapshotOf(history.history);
      if (trend && history.resource === trend.item) {
        if (snapshot) trend.buffer = TrendBuffer.fromSnapshot(snapshot);
        trend.ready = true;
        this.revision += 1;
      }
    }

    // What did not change keeps its identity, so the table redraws only the rows that did: a
    // new list of monitored nodes or of colours would redraw every row's cells.
    const before = this.state;
    const next: ShortcutsState = {
      endpointUrl,
      connectionState,
      selectedNode: kept(
        before.selectedNode,
        isRecord(raw.selectedNode) && typeof raw.selectedNode.nodeId === "string" ? (raw.selectedNode as unknown as SelectedNodeSummary) : before.selectedNode,
      ),
      rows: keptRows(before.rows, rows),
      monitoredNodeIds: kept(
        before.monitoredNodeIds,
        Array.isArray(raw.monitoredNodeIds) ? raw.monitoredNodeIds.filter((id): id is string => typeof id === "string") : [],
      ),
      namespaceColors: kept(before.namespaceColors, raw.namespaceColors ?? {}),
      draggedNode: kept(before.draggedNode, nodeDragPayloadOf(raw.draggedNode)),
    };
    const members = Object.keys(next) as (keyof ShortcutsState)[];
    if (members.some((key) => next[key] !== before[key]) || members.length !== Object.keys(before).length) this.state = next;
    return true;
  }

  /** The trend of a row once its history is here; asks the main window for it once. */
  readTrend(nodeId: string): TrendSnapshot | undefined {
    const trend = this.trends.get(nodeId);
    if (!trend) return undefined;
    if (!trend.ready) {
      if (!trend.requested) {
        trend.requested = true;
        this.requestTrend(this.state.endpointUrl, nodeId);
      }
      return undefined;
    }
    return trend.buffer.snapshot();
  }
}
