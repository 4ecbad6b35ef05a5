// What the main window publishes to the detached Data Change, Node Shortcuts and simulation
// windows, and how it takes their actions. The states are rebuilt from the workbench state and
// only published when a member they carry changed, so a busy store does not flood the windows.
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { sameItemsExceptValues } from "../shared/item-lists";
import { normalizeNodeId } from "../shared/node-id";
import { operationErrorMessage } from "../shared/operation-feedback";
import type { MonitoredItemSettings, MonitoringController, ShortcutRow } from "../monitoring";
import { newShortcutsEpoch, shortcutsChange } from "../monitoring/shortcuts-delta";
import { selectedNode, staleMarkOf, type WorkbenchState } from "./workbench-state";

export interface SelectedNodeSummary {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
}

export function selectedNodeSummary(state: WorkbenchState): SelectedNodeSummary {
  const node = selectedNode(state);
  return {
    nodeId: node.nodeId,
    browseName: node.browseName,
    displayName: node.displayName || node.browseName,
    nodeClass: node.nodeClass,
  };
}

type DataChangeList = WorkbenchState["dataChanges"];

/**
 * The item list the Data Change window is sent. The window takes every value from the
 * notifications it receives itself, so a list that changed in its values only is the list
 * published before, and the publisher sends nothing; the values travel again with the next
 * change of the items themselves or a state the window asks for.
 */
export function dataChangeListKeeper() {
  let published: DataChangeList = [];
  return (items: DataChangeList, withValues = false): DataChangeList => {
    if (withValues || !sameItemsExceptValues(items, published)) published = items;
    return published;
  };
}

/** The members of the Data Change state other than the revision. */
export function dataChangeContent(state: WorkbenchState, appearancePreference: string, dataChanges: DataChangeList = state.dataChanges) {
  return {
    schemaVersion: 1 as const,
    appearancePreference,
    connectionState: state.connectionState,
    monitoringBusy: state.monitoringBusy,
    subscriptions: state.subscriptions,
    dataChanges,
    defaultSubscription: state.defaultSubscription,
    selectedNode: selectedNodeSummary(state),
    // Only while a drag lasts: the window cannot read the node type of a drag from this page.
    ...(state.draggedNode ? { draggedNode: state.draggedNode } : {}),
    // Only while the values are not live, so that the window marks them as this one does; in
    // plain members, which the publisher compares by identity.
    ...staleMembers(state),
  };
}

function staleMembers(state: WorkbenchState) {
  const stale = staleMarkOf(state.connectionState === "connected", state.serverSilence, state.connectionLost);
  return stale ? { staleReason: stale.reason, lastAnswerAt: stale.lastAnswerAt } : {};
}

const valueAttribute = 13;

export function monitoredNodeIds(state: Pick<WorkbenchState, "dataChanges">): string[] {
  const ids = state.dataChanges.filter((item) => item.attributeId === valueAttribute).map((item) => item.nodeId);
  return [...new Set(ids)];
}

/**
 * `monitoredNodeIds` of the lists a `dataChangeListKeeper` hands out: the same list gives the
 * same ids, so a publisher comparing them finds them unchanged without reading them.
 */
export function monitoredNodeIdsKeeper() {
  let items: DataChangeList | undefined;
  let ids: string[] = [];
  return (kept: DataChangeList): string[] => {
    if (kept !== items) {
      items = kept;
      ids = monitoredNodeIds({ dataChanges: kept });
    }
    return ids;
  };
}

export function shortcutsContent(
  state: WorkbenchState,
  rows: readonly ShortcutRow[],
  namespaceColors: unknown,
  monitored: readonly string[] = monitoredNodeIds(state),
) {
  return {
    schemaVersion: 1 as const,
    endpointUrl: state.endpointUrl,
    connectionState: state.connectionState,
    selectedNode: selectedNodeSummary(state),
    rows,
    monitoredNodeIds: monitored,
    namespaceColors,
    // As for the Data Change window: the Node Shortcuts window cannot read a tree drag either.
    ...(state.draggedNode ? { draggedNode: state.draggedNode } : {}),
  };
}

/**
 * Publishes the shortcuts through their workspace bridge: the whole state first (and whenever
 * `force` asks for it), then only what changed, with a checkpoint of the whole state after
 * every `checkpointEvery` changes for a window that opens later (see shortcuts-delta.ts).
 */
export function shortcutsPublisher(bridge: XqWorkspaceBridge | undefined, checkpointEvery = 64, epoch = newShortcutsEpoch()) {
  let last: Record<string, unknown> | undefined;
  let sequence = 0;
  let changes = 0;
  return {
    publish(content: Record<string, unknown>, force = false): void {
      if (!bridge) return;
      if (last && !force) {
        const change = shortcutsChange(last, content);
        if (!change) return;
        last = content;
        sequence += 1;
        bridge.publishState({ schemaVersion: 1, form: "delta", epoch, sequence, ...change });
        changes += 1;
        if (changes < checkpointEvery) return;
        changes = 0;
        bridge.publishState({ ...content, form: "checkpoint", epoch, sequence });
        return;
      }
      last = content;
      sequence += 1;
      changes = 0;
      bridge.publishState({ ...content, epoch, sequence });
    },
    /** The history of one shortcut's trend, which the window asked for. */
    publishTrend(endpointUrl: string, trend: { nodeId: string; resource: number | undefined; history: unknown }): void {
      bridge?.publishState({ schemaVersion: 1, form: "trend", endpointUrl, trend });
    },
  };
}

export function simulationContent(state: WorkbenchState) {
  return { schemaVersion: 1 as const, endpointUrl: state.endpointUrl, connectionState: state.connectionState };
}

/**
 * Publishes through one workspace bridge whenever the content changes (compared member by
 * member by identity); `stamp` adds members such as a revision to each published state, and
 * `once` members for this state alone, which the next comparison does not see.
 */
export function workspacePublisher<T extends Record<string, unknown>>(
  bridge: XqWorkspaceBridge | undefined,
  stamp: (content: T) => Record<string, unknown> = (content) => content,
) {
  let last: T | undefined;
  return (content: T, force = false, once?: Record<string, unknown>) => {
    if (!bridge) return;
    if (!force && last && sameContent(content, last)) return;
    last = content;
    bridge.publishState(stamp(once ? { ...content, ...once } : content));
  };
}

/**
 * The token of a detached Data Change window's request for the current values, or undefined
 * for any other action. The window takes the state answering it as carrying them.
 */
export function valuesRequestToken(raw: unknown): string | undefined {
  const action = asAction(raw);
  return action?.type === "requestState" && typeof action.token === "string" ? action.token : undefined;
}

// A member that is left out (as the dragged node is between drags) counts as a change too.
function sameContent(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => key in b && sameMember(a[key], b[key]));
}

function sameMember(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  // Lists of another length differ: a thousand items going or coming are not written out twice
  // to find that. Others are compared entry by entry and found changed at the first entry that
  // differs.
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((entry, index) => sameMember(entry, b[index]));
  if (typeof a === "object" && typeof b === "object" && a !== null && b !== null) {
    return JSON.stringify(a) === JSON.stringify(b);
  }
  return false;
}

export function revisionStamp() {
  let revision = 0;
  return <T extends object>(content: T) => ({ ...content, revision: ++revision });
}

// ---- Actions ---------------------------------------------------------------------------------

type Action = { type?: unknown; [member: string]: unknown };

function asAction(raw: unknown): Action | undefined {
  return typeof raw === "object" && raw !== null ? (raw as Action) : undefined;
}

export interface DataChangeActionTarget {
  addSubscription(settings: unknown): void;
  modifySubscription(resource: number, settings: unknown): void;
  removeSubscription(resource: number): void;
  setDefaultSubscription(resource: number): void;
  /** `answer`: the token under which the window that asked waits for the outcome. */
  addDataChange(settings: MonitoredItemSettings, answer?: string): void;
  modifyDataChange(resource: number, settings: unknown, answer?: string): void;
  removeDataChange(resource: number): void;
}

/**
 * How an action the Data Change window waits for ended, published with the state as its
 * `answered` member: applied, or not (with the refusal's sentence when there was one).
 */
export interface DataChangeActionOutcome {
  token: string;
  applied: boolean;
  error?: string;
}

/** The outcome of an answered action's work: applied when it resolves with true. */
export async function dataChangeActionOutcome(token: string, work: Promise<unknown>): Promise<DataChangeActionOutcome> {
  try {
    return { token, applied: (await work) === true };
  } catch (error) {
    return { token, applied: false, error: operationErrorMessage(error) };
  }
}

/** The tokens a closing Data Change window no longer waits under, for a "releaseAnswers" action. */
export function releasedAnswerTokens(raw: unknown): string[] | undefined {
  const action = asAction(raw);
  if (action?.type !== "releaseAnswers" || !Array.isArray(action.tokens)) return undefined;
  return action.tokens.filter((token): token is string => typeof token === "string");
}

export interface KeptAnswer {
  action: string;
  outcome: DataChangeActionOutcome;
}

/**
 * The outcomes of the actions the Data Change window waits for, kept for the case that the
 * window closes first: it gives up its tokens then, and each outcome is told by the main window
 * instead, once, whether it came before the release (it was published to a window no longer
 * shown) or after it. The latest outcomes and released tokens are kept, a few of each.
 */
export function answerKeeper(kept = 32) {
  const recent = new Map<string, KeptAnswer>();
  const released = new Set<string>();
  const bound = (entries: { size: number; keys(): IterableIterator<string>; delete(key: string): boolean }) => {
    while (entries.size > kept) entries.delete(entries.keys().next().value as string);
  };
  return {
    /** Whether the window gave this outcome's token up: the caller then tells it itself. */
    answered(action: string, outcome: DataChangeActionOutcome): boolean {
      if (released.delete(outcome.token)) return true;
      recent.set(outcome.token, { action, outcome });
      bound(recent);
      return false;
    },
    /** The outcomes already published under the given tokens; the others are told when they come. */
    release(tokens: readonly string[]): KeptAnswer[] {
      const told: KeptAnswer[] = [];
      for (const token of tokens) {
        const answer = recent.get(token);
        if (answer) {
          recent.delete(token);
          told.push(answer);
        } else {
          released.add(token);
          bound(released);
        }
      }
      return told;
    },
  };
}

/** The token under which the window that sent this action waits for its outcome, if it does. */
export function actionAnswerToken(raw: unknown): string | undefined {
  const action = asAction(raw);
  return (action?.type === "addDataChange" || action?.type === "modifyDataChange") && typeof action.answer === "string"
    ? action.answer
    : undefined;
}

/** Runs a Data Change window action; false for an action this window does not know. */
export function runDataChangeAction(raw: unknown, target: DataChangeActionTarget): boolean {
  const action = asAction(raw);
  if (!action) return false;
  const resource = action.resource as number;
  switch (action.type) {
    case "addSubscription":
      target.addSubscription(action.settings);
      return true;
    case "modifySubscription":
      target.modifySubscription(resource, action.settings);
      return true;
    case "removeSubscription":
      target.removeSubscription(resource);
      return true;
    case "setDefaultSubscription":
      target.setDefaultSubscription(resource);
      return true;
    case "addDataChange":
      target.addDataChange(action.settings as MonitoredItemSettings, actionAnswerToken(action));
      return true;
    case "modifyDataChange":
      target.modifyDataChange(resource, action.settings, actionAnswerToken(action));
      return true;
    case "removeDataChange":
      target.removeDataChange(resource);
      return true;
    default:
      return false;
  }
}

export interface ShortcutsActionTarget {
  publishTrend(nodeId: string): void;
  remove(nodeId: string): void;
  add(node: ShortcutRow): void;
  select(nodeId: string): void;
  showDataChange(nodeId: string): void;
}

/**
 * Runs a Node Shortcuts window action. A window still showing another endpoint's shortcuts is
 * ignored, and the actions that touch the server wait for a connection.
 */
export function runShortcutsAction(
  raw: unknown,
  state: Pick<WorkbenchState, "endpointUrl" | "connectionState">,
  rows: readonly ShortcutRow[],
  target: ShortcutsActionTarget,
): boolean {
  const action = asAction(raw);
  if (!action || action.endpointUrl !== state.endpointUrl) return false;
  const nodeId = typeof action.nodeId === "string" ? action.nodeId : "";
  const connected = state.connectionState === "connected";
  switch (action.type) {
    case "requestTrend":
      target.publishTrend(nodeId);
      return true;
    case "remove":
      target.remove(nodeId);
      return true;
    case "add": {
      const node = asAction(action.node) as ShortcutRow | undefined;
      if (!connected || !node || typeof node.nodeId !== "string") return false;
      target.add({ ...node, nodeId: normalizeNodeId(node.nodeId) });
      return true;
    }
    case "select":
      if (!connected || !rows.some((row) => row.nodeId === nodeId)) return false;
      target.select(nodeId);
      return true;
    case "showDataChange":
      if (!connected || !rows.some((row) => row.nodeId === nodeId && row.nodeClass === 2)) return false;
      target.showDataChange(nodeId);
      return true;
    default:
      return false;
  }
}

/** The Data Change window's targets, bound to the main window's controller. */
export function monitoringActionTarget(
  controller: MonitoringController,
  report: (action: string, work: Promise<unknown>, answer?: string) => void,
): DataChangeActionTarget {
  return {
    addSubscription: (settings) => report("Add subscription", controller.addSubscription(settings)),
    modifySubscription: (resource, settings) => report("Modify subscription", controller.modifySubscription(resource, settings)),
    removeSubscription: (resource) => report("Remove subscription", controller.removeSubscription(resource)),
    setDefaultSubscription: (resource) => controller.setDefaultSubscription(resource),
    addDataChange: (settings, answer) => report("Add monitored item", controller.addDataChange(settings), answer),
    modifyDataChange: (resource, settings, answer) =>
      report("Modify monitored item", controller.modifyDataChange(resource, settings), answer),
    removeDataChange: (resource) => report("Remove monitored item", controller.removeDataChange(resource)),
  };
}

/**
 * The item a shortcut's "show data change" opens: among the node's Value items the preferred
 * one (the shortcut's own item, else the selected one), else one over the whole value, else
 * the first.
 */
export function dataChangeForNode(
  dataChanges: WorkbenchState["dataChanges"],
  nodeId: string,
  preferred: readonly (number | undefined)[],
) {
  const candidates = dataChanges.filter((item) => item.nodeId === nodeId && item.attributeId === valueAttribute);
  for (const resource of preferred) {
    const match = candidates.find((item) => resource !== undefined && item.resource === resource);
    if (match) return match;
  }
  return candidates.find((item) => !item.indexRange) ?? candidates[0];
}
