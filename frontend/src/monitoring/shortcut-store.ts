// Pinned nodes with their live values and trends. A Variable shortcut is kept monitored by a
// single background loop per connection generation that adds one missing data change at a time;
// a shortcut whose item could not be created is marked stopped and not retried, so a server that
// refuses an item does not get asked again on every store change.
import type { BridgeNotification } from "../bridge/messages";
import {
  defaultDataChangeSettings,
  type DataChangeItem,
  type MonitoredItemSettings,
  type MonitoredNode,
} from "./monitoring-controller";
import { operationErrorMessage } from "../shared/operation-feedback";
import { valueAttributeId } from "./monitoring";

export const monitoringStoppedMessage = "Monitoring stopped";
const variableClass = 2;
const shortcutSamplingInterval = 500;

export interface ShortcutNode extends MonitoredNode {
  browseName: string;
  displayName: string;
}

export interface ShortcutRow extends ShortcutNode {
  objectId?: string;
  monitoredItem?: number;
  value?: unknown;
  lastUpdate?: number;
  error?: string;
}

export interface TrendBuffer {
  /** False when the value cannot be trended. */
  add(time: number, value: unknown): boolean;
  snapshot(): unknown;
}

export interface ShortcutMonitoring {
  snapshot(): { connected: boolean; busy: boolean; items: readonly DataChangeItem[] };
  add(settings: MonitoredItemSettings): Promise<boolean>;
}

export interface ShortcutSnapshot {
  rows: readonly ShortcutRow[];
  connected: boolean;
  endpoint: string;
}

export interface ShortcutStoreOptions {
  monitoring: ShortcutMonitoring;
  reportError: (error: unknown) => void;
  // Undefined until the trend module is in; values that arrive before it are not recorded.
  createTrend: () => TrendBuffer | undefined;
  now?: () => number;
}

function withoutMonitoring(row: ShortcutRow): ShortcutRow {
  const { monitoredItem: _item, value: _value, lastUpdate: _update, error: _error, ...kept } = row;
  return kept;
}

export class ShortcutStore {
  private state: ShortcutSnapshot = { rows: [], connected: false, endpoint: "" };
  private readonly listeners = new Set<() => void>();
  private readonly trends = new Map<string, TrendBuffer>();
  private readonly stopped = new Set<string>();
  private generation = 0;
  private loopGeneration: number | undefined;
  private dirty = false;
  private readonly now: () => number;

  constructor(private readonly options: ShortcutStoreOptions) {
    this.now = options.now ?? Date.now;
  }

  snapshot = (): ShortcutSnapshot => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private publish(rows: readonly ShortcutRow[]): void {
    // An empty list stays the same list: the Explore pane beside it need not redraw for it.
    if (rows.length === 0 && this.state.rows.length === 0) return;
    this.state = { ...this.state, rows };
    for (const listener of [...this.listeners]) listener();
  }

  connection(connected: boolean, endpoint: string): void {
    if (connected === this.state.connected && endpoint === this.state.endpoint) return;
    this.generation += 1;
    this.trends.clear();
    this.stopped.clear();
    const rows =
      this.state.rows.length === 0 ? this.state.rows : endpoint === this.state.endpoint ? this.state.rows.map(withoutMonitoring) : [];
    this.state = { rows, connected, endpoint };
    for (const listener of [...this.listeners]) listener();
    this.monitoringChanged();
  }

  add(node: ShortcutNode, objectId?: string): void {
    if (!this.state.connected || this.state.rows.some((row) => row.nodeId === node.nodeId)) return;
    const row: ShortcutRow = objectId ? { ...node, objectId } : { ...node };
    this.stopped.delete(node.nodeId);
    this.publish([...this.state.rows, row]);
    this.monitoringChanged();
  }

  replace(rows: readonly ShortcutRow[]): void {
    this.trends.clear();
    this.stopped.clear();
    const taken = rows.map((row) =>
      row.nodeClass === variableClass ? { ...withoutMonitoring(row), error: monitoringStoppedMessage } : { ...row },
    );
    for (const row of taken) this.stopped.add(row.nodeId);
    this.publish(taken);
    this.monitoringChanged();
  }

  remove(nodeId: string): void {
    this.trends.delete(nodeId);
    this.stopped.delete(nodeId);
    this.publish(this.state.rows.filter((row) => row.nodeId !== nodeId));
  }

  trend(nodeId: string): unknown {
    return this.trends.get(nodeId)?.snapshot();
  }

  private addToTrend(nodeId: string, value: unknown, fresh: boolean): void {
    let trend = fresh ? undefined : this.trends.get(nodeId);
    if (!trend) {
      trend = this.options.createTrend();
      if (!trend) return;
      this.trends.set(nodeId, trend);
    }
    if (!trend.add(this.now(), value)) this.trends.delete(nodeId);
  }

  recordTrends(batch: readonly BridgeNotification[]): void {
    if (!this.state.connected) return;
    // A batch brings a value of every monitored item, by the hundred, and a few of them are
    // shortcuts: their nodes are looked up by item once per batch, not row by row per value.
    let nodes: Map<number, string> | undefined;
    for (const row of this.state.rows) {
      if (row.monitoredItem === undefined) continue;
      nodes ??= new Map();
      if (!nodes.has(row.monitoredItem)) nodes.set(row.monitoredItem, row.nodeId);
    }
    if (!nodes) return;
    for (const notification of batch) {
      if (notification.type !== "dataChange") continue;
      const nodeId = nodes.get(notification.monitoredItem);
      if (nodeId !== undefined) this.addToTrend(nodeId, notification.value, false);
    }
  }

  monitoringChanged(): void {
    const monitoring = this.options.monitoring.snapshot();
    if (!this.state.connected || !monitoring.connected) return;
    let changed = false;
    const rows = this.state.rows.map((row) => {
      if (row.nodeClass !== variableClass) return row;
      const item =
        monitoring.items.find((entry) => row.monitoredItem !== undefined && entry.resource === row.monitoredItem) ??
        monitoring.items.find(
          (entry) => entry.nodeId === row.nodeId && entry.attributeId === valueAttributeId && !entry.indexRange,
        );
      if (!item) {
        if (row.monitoredItem === undefined) return row;
        changed = true;
        this.trends.delete(row.nodeId);
        this.stopped.add(row.nodeId);
        return { ...withoutMonitoring(row), error: monitoringStoppedMessage };
      }
      this.stopped.delete(row.nodeId);
      if (item.resource === row.monitoredItem && item.value === row.value && row.error === undefined) return row;
      const resourceChanged = item.resource !== row.monitoredItem;
      const valueChanged = item.value !== row.value;
      if (item.value !== undefined && (valueChanged || resourceChanged)) {
        this.addToTrend(row.nodeId, item.value, resourceChanged);
      }
      changed = true;
      const next: ShortcutRow = { ...withoutMonitoring(row), monitoredItem: item.resource };
      if (item.value !== undefined) {
        next.value = item.value;
        next.lastUpdate = valueChanged ? this.now() : row.lastUpdate;
      }
      return next;
    });
    if (changed) this.publish(rows);
    this.schedule();
  }

  private schedule(): void {
    this.dirty = true;
    if (!this.state.connected || this.loopGeneration === this.generation) return;
    const generation = this.generation;
    this.loopGeneration = generation;
    void this.runLoop(generation);
  }

  private markStopped(nodeId: string, error: string): void {
    this.stopped.add(nodeId);
    this.publish(this.state.rows.map((row) => (row.nodeId === nodeId ? { ...row, error } : row)));
  }

  // The marker is cleared in the loop's own `finally`, which runs synchronously when the loop
  // ends before its first wait, so a shortcut added right after still starts a new loop.
  private async runLoop(generation: number): Promise<void> {
    try {
      do {
        this.dirty = false;
        const monitoring = this.options.monitoring.snapshot();
        if (!monitoring.connected || monitoring.busy) return;
        const row = this.state.rows.find(
          (entry) => entry.nodeClass === variableClass && entry.monitoredItem === undefined && !this.stopped.has(entry.nodeId),
        );
        if (!row) return;
        const settings = { ...defaultDataChangeSettings(row), samplingInterval: shortcutSamplingInterval };
        try {
          const added = await this.options.monitoring.add(settings);
          if (generation !== this.generation) return;
          if (!added) {
            const after = this.options.monitoring.snapshot();
            if (after.connected && !after.busy) this.markStopped(row.nodeId, monitoringStoppedMessage);
            return;
          }
          this.monitoringChanged();
        } catch (error) {
          if (generation !== this.generation) return;
          this.markStopped(row.nodeId, operationErrorMessage(error));
          this.options.reportError(error);
          return;
        }
        this.dirty = true;
      } while (generation === this.generation && this.dirty);
    } finally {
      if (this.loopGeneration === generation) this.loopGeneration = undefined;
    }
  }

  dispose(): void {
    this.state = { ...this.state, connected: false };
    this.generation += 1;
  }
}
