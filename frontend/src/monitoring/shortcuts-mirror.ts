// The Node Shortcuts window's copy of the main window's shortcuts, with trends of its own. A
// trend starts from the values this window sees and becomes the main window's full history
// once that arrives; until then its sparkline draws nothing.
import { nodeDragPayloadOf, type NodeDragPayload } from "../address-space";
import { objectsFolderNode, type SelectedNodeSummary } from "./datachange-mirror";
import { recordDataValue, TrendBuffer, trendSnapshotOf, type TrendSnapshot } from "./shortcut-trends";
import type { ShortcutPanelRow } from "./ShortcutsPanel";
import { applyRowsChange, type ShortcutsRowsChange } from "./shortcuts-delta";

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

const isRow = (row: unknown): row is ShortcutPanelRow => isRecord(row) && typeof row.nodeId === "string";

// Each member as the window takes it from a published value (undefined when the value is gone).
const readEndpoint = (value: unknown) => (typeof value === "string" ? value : "");
const readConnection = (value: unknown) => (typeof value === "string" ? value : "disconnected");
const readIds = (value: unknown): readonly string[] => (Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : []);
const readColors = (value: unknown): unknown => value ?? {};
const readSelected = (value: unknown, before: SelectedNodeSummary) =>
  isRecord(value) && typeof value.nodeId === "string" ? (value as unknown as SelectedNodeSummary) : before;

interface Stream {
  epoch: string;
  sequence: number;
}

export class ShortcutsMirror {
  state: ShortcutsState = emptyShortcutsState;
  /** Raised whenever a trend's history arrived. */
  revision = 0;
  private readonly trends = new Map<string, LocalTrend>();
  // The publisher and place of the state held; a change applies only to the state it follows.
  private stream: Stream | undefined;
  // The whole state was asked for and has not come yet.
  private asked = false;

  constructor(
    private readonly requestTrend: (endpointUrl: string, nodeId: string) => void,
    private readonly now: () => number = Date.now,
    private readonly requestWhole: () => void = () => undefined,
  ) {}

  /** Asks for the main window's whole state; the changes that come before it are not for this window. */
  requestState(): void {
    this.asked = true;
    this.requestWhole();
  }

  /** Takes a published state, change or trend; false when it is none. */
  accept(raw: unknown): boolean {
    if (!isRecord(raw) || raw.schemaVersion !== 1) return false;
    if (raw.form === "trend") this.takeTrend(raw, true);
    else if (raw.form === "delta") this.takeDelta(raw);
    else this.takeWhole(raw);
    return true;
  }

  private takeWhole(raw: Record<string, unknown>): void {
    const before = this.state;
    const rows = Array.isArray(raw.rows) ? raw.rows.filter(isRow) : [];
    this.stream = typeof raw.epoch === "string" && typeof raw.sequence === "number" ? { epoch: raw.epoch, sequence: raw.sequence } : undefined;
    this.asked = false;
    // Every state arrives parsed anew from its text: what did not change keeps its identity,
    // so the table redraws only the rows that did.
    this.take(
      {
        endpointUrl: readEndpoint(raw.endpointUrl),
        connectionState: readConnection(raw.connectionState),
        selectedNode: kept(before.selectedNode, readSelected(raw.selectedNode, before.selectedNode)),
        rows: keptRows(before.rows, rows),
        monitoredNodeIds: kept(before.monitoredNodeIds, readIds(raw.monitoredNodeIds)),
        namespaceColors: kept(before.namespaceColors, readColors(raw.namespaceColors)),
        draggedNode: kept(before.draggedNode, nodeDragPayloadOf(raw.draggedNode)),
      },
      raw,
    );
  }

  private takeDelta(raw: Record<string, unknown>): void {
    const stream = this.stream;
    const { epoch, sequence } = raw;
    // One this window has already followed: the state it asked for included it.
    if (stream && epoch === stream.epoch && typeof sequence === "number" && sequence <= stream.sequence) return;
    if (!stream || epoch !== stream.epoch || sequence !== stream.sequence + 1) return this.missed();
    const before = this.state;
    const rows = applyRowsChange(before.rows, isRecord(raw.rows) ? (raw.rows as ShortcutsRowsChange) : undefined, isRow);
    if (!rows) return this.missed();
    const set = isRecord(raw.set) ? raw.set : {};
    const unset = new Set(Array.isArray(raw.unset) ? raw.unset : []);
    // The member as it is after the change, the one held before where it did not change.
    const member = <K extends keyof ShortcutsState>(key: K, read: (value: unknown) => ShortcutsState[K]): ShortcutsState[K] =>
      unset.has(key) ? read(undefined) : key in set ? kept(before[key], read(set[key])) : before[key];
    stream.sequence = sequence;
    this.take(
      {
        endpointUrl: member("endpointUrl", readEndpoint),
        connectionState: member("connectionState", readConnection),
        selectedNode: member("selectedNode", (value) => readSelected(value, before.selectedNode)),
        rows,
        monitoredNodeIds: member("monitoredNodeIds", readIds),
        namespaceColors: member("namespaceColors", readColors),
        draggedNode: member("draggedNode", nodeDragPayloadOf),
      },
      raw,
    );
  }

  // A change that does not follow from the state held: the whole state is asked for once, and
  // the changes until it comes are let go.
  private missed(): void {
    if (this.asked) return;
    this.requestState();
  }

  private take(next: ShortcutsState, raw: Record<string, unknown>): void {
    const { endpointUrl, connectionState, rows } = next;
    if (endpointUrl !== this.state.endpointUrl || connectionState !== "connected") this.trends.clear();
    if (rows !== this.state.rows) {
      const present = new Set(rows.map((row) => row.nodeId));
      for (const nodeId of [...this.trends.keys()]) if (!present.has(nodeId)) this.trends.delete(nodeId);
    }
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
    // A state may bring the history this window asked for.
    this.takeTrend(raw, false);

    // A new list of monitored nodes or of colours would redraw every row's cells.
    const before = this.state;
    if (next.draggedNode === undefined) delete next.draggedNode;
    const members = Object.keys(next) as (keyof ShortcutsState)[];
    if (members.some((key) => next[key] !== before[key]) || members.length !== Object.keys(before).length) this.state = next;
  }

  private takeTrend(raw: Record<string, unknown>, alone: boolean): void {
    const history = isRecord(raw.trend) ? raw.trend : undefined;
    if (!history || typeof history.nodeId !== "string") return;
    // A history of another endpoint's item, asked for before the window moved on.
    if (alone && raw.endpointUrl !== this.state.endpointUrl) return;
    const trend = this.trends.get(history.nodeId);
    const snapshot = trendSnapshotOf(history.history);
    if (trend && history.resource === trend.item) {
      if (snapshot) trend.buffer = TrendBuffer.fromSnapshot(snapshot);
      trend.ready = true;
      this.revision += 1;
    }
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
