// The main workbench's one state record and its starting values.
import type { NodeDragPayload, TreeNode } from "../address-space";
import type { PaneValue } from "../app/frame";
import type { ConnectionSlice, ServerSilence } from "../connection";
import { defaultConnectionSecurity, type ConnectionSecurity } from "../shared/connection-security";
import { initialEndpointUrl, initialLocation, objectsFolderId, startHistory } from "../shared/location";
import type { TypedAttributeEntry } from "../attributes";
import type { DataChangeItem, Subscription } from "../monitoring";
import { createStore, type StateUpdate, type Store } from "./store";

// The connection slice's members are declared with their owner, the connection flow.
export interface WorkbenchState extends ConnectionSlice {
  activePane: PaneValue;
  openToolPanes: readonly PaneValue[];
  treeWidth: number;
  // A node the user asked to show in the graph from the tree, with its tree parent, until the
  // graph pane has handled it.
  graphShowRequest: { node: TreeNode; parent?: TreeNode } | undefined;
  addressSpaceRoot: TreeNode;
  selectedNodeId: string;
  selectedReferences: readonly Record<string, unknown>[];
  referencesLoading: boolean;
  referencesError: string | undefined;
  referenceTypeNames: Readonly<Record<string, string>>;
  attributes: readonly Record<string, unknown>[];
  attributesNodeId: string;
  attributesLoading: boolean;
  attributesError: string | undefined;
  typedAttributes: Readonly<Record<number, TypedAttributeEntry>>;
  typedAttributesNodeId: string;
  subscriptions: readonly Subscription[];
  dataChanges: readonly DataChangeItem[];
  selectedSubscription: number | undefined;
  defaultSubscription: number | undefined;
  selectedDataChange: number | undefined;
  monitoringBusy: boolean;
  /** The node a drag out of the tree carries while it lasts; the detached windows are told. */
  draggedNode: NodeDragPayload | undefined;
}

export const answeringServer: ServerSilence = Object.freeze({ silentForMs: 0, lastAnswerAt: null });

/** The mark the monitoring tables put on values that are not live, or null while they are. */
export function staleMarkOf(
  connected: boolean,
  silence: ServerSilence,
  lost: boolean,
): { reason: "silent" | "lost"; lastAnswerAt: string | null } | null {
  return staleMark(connected, silence.silentForMs > 0, silence.lastAnswerAt, lost);
}

/** `staleMarkOf` from what the mark shows of the silence: whether there is one, and since when. */
export function staleMark(
  connected: boolean,
  silent: boolean,
  lastAnswerAt: string | null,
  lost: boolean,
): { reason: "silent" | "lost"; lastAnswerAt: string | null } | null {
  if (connected && silent) return { reason: "silent", lastAnswerAt };
  if (!connected && lost) return { reason: "lost", lastAnswerAt };
  return null;
}

/** The silence a connection information notification reports; an answering server without it. */
export function serverSilenceOf(info: Record<string, unknown>): ServerSilence {
  const silentForMs = typeof info.silentForMs === "number" && info.silentForMs > 0 ? info.silentForMs : 0;
  const lastAnswerAt = typeof info.lastAnswerAt === "string" ? info.lastAnswerAt : null;
  return silentForMs === 0 && lastAnswerAt === null ? answeringServer : { silentForMs, lastAnswerAt };
}

const folderType = "i=61";

export function freshTreeRoot(): TreeNode {
  const folder = (nodeId: string, name: string): TreeNode => ({
    nodeId,
    browseName: name,
    displayName: name,
    browsePathElement: name,
    nodeClass: 1,
    typeDefinitionId: folderType,
    isForward: true,
    isRemote: false,
    children: [],
    expanded: false,
    loaded: false,
    loading: false,
  });
  return {
    nodeId: "i=84",
    browseName: "Root",
    displayName: "Root",
    browsePathElement: "Root",
    nodeClass: 1,
    typeDefinitionId: folderType,
    isForward: true,
    isRemote: false,
    expanded: true,
    loaded: true,
    loading: false,
    children: [folder(objectsFolderId, "Objects"), folder("i=86", "Types"), folder("i=87", "Views")],
  };
}

export function initialWorkbenchState(
  treeWidth: number,
  security: ConnectionSecurity = defaultConnectionSecurity(),
): WorkbenchState {
  return {
    activePane: "node",
    openToolPanes: [],
    treeWidth,
    graphShowRequest: undefined,
    endpointUrl: initialEndpointUrl,
    locationUri: initialLocation,
    locationHistory: startHistory(initialLocation),
    connectionProfiles: [],
    selectedConnectionProfileId: "",
    activeConnectionProfileId: "",
    connectionSecurity: security,
    connectionState: "disconnected",
    connectionBusy: false,
    connectionActivity: undefined,
    addressSpaceRoot: freshTreeRoot(),
    selectedNodeId: objectsFolderId,
    selectedReferences: [],
    referencesLoading: false,
    referencesError: undefined,
    referenceTypeNames: {},
    attributes: [],
    attributesNodeId: objectsFolderId,
    attributesLoading: false,
    attributesError: undefined,
    typedAttributes: {},
    typedAttributesNodeId: objectsFolderId,
    subscriptions: [],
    dataChanges: [],
    selectedSubscription: undefined,
    defaultSubscription: undefined,
    selectedDataChange: undefined,
    monitoringBusy: false,
    secureChannelInfo: undefined,
    sessionInfo: undefined,
    serverSilence: answeringServer,
    connectionLost: false,
    connectionRetryReason: "",
    simulationRunning: false,
    draggedNode: undefined,
  };
}

export type WorkbenchStore = Store<WorkbenchState>;

// Each slice of the state has one owner, the only code that writes its members; everyone may
// read all of it.
export const stateSlices = {
  // ConnectionFlow, with the connection controller it drives: the connection, the location
  // field and its history, the saved profiles and what the server said about the connection.
  connection: [
    "endpointUrl",
    "locationUri",
    "locationHistory",
    "connectionProfiles",
    "selectedConnectionProfileId",
    "activeConnectionProfileId",
    "connectionSecurity",
    "connectionState",
    "connectionBusy",
    "connectionActivity",
    "secureChannelInfo",
    "sessionInfo",
    "simulationRunning",
    "serverSilence",
    "connectionLost",
    "connectionRetryReason",
  ],
  // AddressSpaceNavigator (the tree and the selected node) and SelectionLoader (what is read
  // of the selected node).
  tree: [
    "addressSpaceRoot",
    "selectedNodeId",
    "selectedReferences",
    "referencesLoading",
    "referencesError",
    "referenceTypeNames",
    "attributes",
    "attributesNodeId",
    "attributesLoading",
    "attributesError",
    "typedAttributes",
    "typedAttributesNodeId",
    // The node being dragged out of the tree, for the Data Changes window (see nodeDragged).
    "draggedNode",
  ],
  // MonitoringController: subscriptions, monitored items and which of them are selected.
  monitoring: ["subscriptions", "dataChanges", "selectedSubscription", "defaultSubscription", "selectedDataChange", "monitoringBusy"],
  // PaneActions: the active pane, the open tool panes and the tree's width.
  panes: ["activePane", "openToolPanes", "treeWidth", "graphShowRequest"],
} as const satisfies Record<string, readonly (keyof WorkbenchState)[]>;

export type StateSlice = keyof typeof stateSlices;
export type SliceState<S extends StateSlice> = Pick<WorkbenchState, (typeof stateSlices)[S][number]>;
export type SliceWriter<S extends StateSlice> = (update: StateUpdate<SliceState<S>>) => void;

const sliceOfMember = new Map<string, StateSlice>(
  Object.entries(stateSlices).flatMap(([slice, members]) => members.map((member) => [member, slice as StateSlice])),
);

/** The slice a member belongs to. */
export function sliceOf(member: string): StateSlice | undefined {
  return sliceOfMember.get(member);
}

/** Writes one slice only; a member of another slice is a fault of the caller and throws. */
export function sliceWriter<S extends StateSlice>(store: WorkbenchStore, slice: S): SliceWriter<S> {
  return (update) =>
    store.set((current) => {
      const partial = typeof update === "function" ? update(current) : update;
      for (const member of Object.keys(partial)) {
        if (sliceOfMember.get(member) !== slice) throw new Error(`The ${slice} slice does not hold ${member}`);
      }
      return partial as Partial<WorkbenchState>;
    });
}

export function createWorkbenchStore(treeWidth: number): WorkbenchStore {
  return createStore(initialWorkbenchState(treeWidth));
}

export function findTreeNode(root: TreeNode, nodeId: string): TreeNode | undefined {
  if (root.nodeId === nodeId) return root;
  for (const child of root.children ?? []) {
    const found = findTreeNode(child, nodeId);
    if (found) return found;
  }
  return undefined;
}

/** The selected node, or the root when the selection is not in the tree. */
export function selectedNode(state: WorkbenchState): TreeNode {
  return findTreeNode(state.addressSpaceRoot, state.selectedNodeId) ?? state.addressSpaceRoot;
}
