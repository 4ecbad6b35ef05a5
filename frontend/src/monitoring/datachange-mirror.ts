// The Data Change window's copy of the main window's monitoring state. The main window owns
// the state; this copy takes its publications in revision order and the values of every
// notification batch the window receives, and keeps its own selections on existing rows.
import { nodeDragPayloadOf, type NodeDragPayload } from "../address-space";
import type { BridgeNotification } from "../bridge/messages";
import { sameItemsExceptValues } from "../shared/item-lists";
import type { DataChangeRecord, SubscriptionRecord } from "./monitoring";
import { keptSelection } from "./monitoring-pane-model";
import type { StaleMark } from "./value-rows";

export interface SelectedNodeSummary {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
}

export interface DataChangeMirror {
  revision: number;
  appearancePreference?: string;
  connectionState: string;
  monitoringBusy: boolean;
  subscriptions: readonly SubscriptionRecord[];
  dataChanges: readonly DataChangeRecord[];
  defaultSubscription?: number;
  selectedNode: SelectedNodeSummary;
  selectedDataChange?: number;
  /** The node the main window's tree is dragging, if a drag is under way. */
  draggedNode?: NodeDragPayload;
  /** Why the values are not live (a silent server, a lost connection), while they are not. */
  stale?: StaleMark;
  /**
   * While this window waits for the main window's current values (it opened, or shows again
   * after being hidden, when it received none): the request's token and the items whose
   * values arrived since, which are newer than the answer's.
   */
  asked?: { token: string; received: ReadonlySet<number> };
}

export const objectsFolderNode: SelectedNodeSummary = Object.freeze({
  nodeId: "i=85",
  browseName: "Objects",
  displayName: "Objects",
  nodeClass: 1,
});

export const emptyDataChangeMirror: DataChangeMirror = Object.freeze({
  revision: 0,
  connectionState: "disconnected",
  monitoringBusy: false,
  subscriptions: [],
  dataChanges: [],
  selectedNode: objectsFolderNode,
});

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function selectedNodeOf(raw: unknown, fallback: SelectedNodeSummary): SelectedNodeSummary {
  if (!isRecord(raw) || typeof raw.nodeId !== "string") return fallback;
  const browseName = typeof raw.browseName === "string" ? raw.browseName : "";
  return {
    nodeId: raw.nodeId,
    browseName,
    displayName: typeof raw.displayName === "string" && raw.displayName !== "" ? raw.displayName : browseName,
    nodeClass: typeof raw.nodeClass === "number" ? raw.nodeClass : 1,
  };
}

const listed = <T,>(raw: unknown, check: (entry: Record<string, unknown>) => boolean): T[] =>
  Array.isArray(raw) ? (raw.filter((entry) => isRecord(entry) && check(entry)) as T[]) : [];

/** The mirror after a published state; an older revision or another schema leaves it as it is. */
export function acceptDataChangeState(mirror: DataChangeMirror, raw: unknown): DataChangeMirror {
  if (!isRecord(raw) || raw.schemaVersion !== 1) return mirror;
  const revision = raw.revision;
  if (typeof revision !== "number" || !Number.isSafeInteger(revision) || revision < mirror.revision) return mirror;
  const subscriptions = listed<SubscriptionRecord>(raw.subscriptions, (entry) => typeof entry.resource === "number");
  const published = listed<DataChangeRecord>(
    raw.dataChanges,
    (entry) => typeof entry.resource === "number" && typeof entry.subscription === "number",
  );
  // The main window publishes values only with a change of the items themselves: the value
  // this window received from its own notifications is the newer one and keeps its place.
  // The answer to this window's request carries the current values, so there only a value
  // received after the request is newer.
  const asked = mirror.asked;
  const answer = asked !== undefined && raw.answers === asked.token;
  const localValues = new Map(
    mirror.dataChanges.filter((entry) => !answer || asked.received.has(entry.resource)).map((entry) => [entry.resource, entry.value]),
  );
  const dataChanges = published.map((entry) => {
    const local = localValues.get(entry.resource);
    return local !== undefined && local !== entry.value ? { ...entry, value: local } : entry;
  });
  return {
    revision,
    appearancePreference: typeof raw.appearancePreference === "string" ? raw.appearancePreference : mirror.appearancePreference,
    connectionState: typeof raw.connectionState === "string" ? raw.connectionState : "disconnected",
    monitoringBusy: raw.monitoringBusy === true,
    subscriptions,
    dataChanges,
    defaultSubscription: typeof raw.defaultSubscription === "number" ? raw.defaultSubscription : undefined,
    selectedNode: selectedNodeOf(raw.selectedNode, mirror.selectedNode),
    selectedDataChange: keptSelection(dataChanges, mirror.selectedDataChange),
    draggedNode: nodeDragPayloadOf(raw.draggedNode),
    stale: staleMarkOf(raw),
    ...(asked && !answer ? { asked } : {}),
  };
}

/** The mirror waiting for the answer to a request for the current values under `token`. */
export function askForValues(mirror: DataChangeMirror, token: string): DataChangeMirror {
  return { ...mirror, asked: { token, received: new Set() } };
}

function staleMarkOf(raw: Record<string, unknown>): StaleMark | undefined {
  if (raw.staleReason !== "silent" && raw.staleReason !== "lost") return undefined;
  return { reason: raw.staleReason, lastAnswerAt: typeof raw.lastAnswerAt === "string" ? raw.lastAnswerAt : null };
}

/** The mirror with the latest value of each item of a batch. */
export function applyDataChangeBatch(mirror: DataChangeMirror, batch: readonly BridgeNotification[]): DataChangeMirror {
  const latest = new Map<number, unknown>();
  for (const notification of batch) {
    if (notification.type === "dataChange") latest.set(notification.monitoredItem, notification.value);
  }
  if (!mirror.dataChanges.some((entry) => latest.has(entry.resource))) return mirror;
  const asked = mirror.asked && { token: mirror.asked.token, received: new Set([...mirror.asked.received, ...latest.keys()]) };
  return {
    ...mirror,
    ...(asked ? { asked } : {}),
    dataChanges: mirror.dataChanges.map((entry) => (latest.has(entry.resource) ? { ...entry, value: latest.get(entry.resource) } : entry)),
  };
}

/** Two mirrors alike in everything the pane shows but the values of their items. */
export function sameMirrorExceptValues(a: DataChangeMirror, b: DataChangeMirror): boolean {
  if (a === b) return true;
  // A pending request is none of the pane's business.
  const shownKeys = (mirror: DataChangeMirror) => (Object.keys(mirror) as (keyof DataChangeMirror)[]).filter((key) => key !== "asked");
  const keys = shownKeys(a);
  for (const key of keys) {
    if (key !== "dataChanges" && a[key] !== b[key]) return false;
  }
  return keys.length === shownKeys(b).length && sameItemsExceptValues(a.dataChanges, b.dataChanges);
}

/**
 * The window's mirror outside React. Values arrive many times a second for every item; the
 * pane re-renders only for a change of anything else (`shown`), while its value cells follow
 * `current` through `subscribe`, as in the main window.
 */
export class DataChangeMirrorStore {
  private mirror: DataChangeMirror = emptyDataChangeMirror;
  private shownMirror: DataChangeMirror = emptyDataChangeMirror;
  private readonly listeners = new Set<() => void>();

  readonly current = (): DataChangeMirror => this.mirror;
  /** The mirror as the pane last rendered it: the same object while only values changed. */
  readonly shown = (): DataChangeMirror => this.shownMirror;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(change: (mirror: DataChangeMirror) => DataChangeMirror): void {
    const next = change(this.mirror);
    if (next === this.mirror) return;
    this.mirror = next;
    if (!sameMirrorExceptValues(next, this.shownMirror)) this.shownMirror = next;
    for (const listener of [...this.listeners]) listener();
  }
}
