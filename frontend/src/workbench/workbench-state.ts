// The main workbench's one state record and its starting values.
import type { ConnectionActivity, ConnectionState, PaneValue } from "../app/frame";
import { initialEndpointUrl, initialLocation, objectsFolderId, startHistory, type LocationHistory } from "./location";
import type { DataChangeItem, Subscription } from "./monitoring-controller";
import { createStore, type Store } from "./store";

/** A profile as the connection-profile module lists it. */
export interface ConnectionProfile {
  id: string;
  name: string;
  endpointUrl: string;
  lastConnectedAt?: string;
  hasStoredPassword: boolean;
  security: ConnectionSecuritySettings;
  mcp?: unknown;
  workspace?: unknown;
}

export interface ConnectionSecuritySettings {
  messageSecurityMode: string;
  securityPolicyUri: string;
  userIdentityType: string;
  userTokenPolicyId?: string;
  username?: string;
  trustMode?: string;
  pkiFolderPath?: string;
  [member: string]: unknown;
}

/** A tree node as far as the workbench reads it. */
export interface AddressSpaceNode {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
  typeDefinitionId?: string;
  browsePathElement?: string;
  referenceTypeId?: string;
  children?: AddressSpaceNode[];
  expanded?: boolean;
  loaded?: boolean;
  [member: string]: unknown;
}

export interface TypedAttributeEntry {
  document?: unknown;
  loading?: boolean;
  saving?: boolean;
  error?: string;
}

export interface WorkbenchState {
  activePane: PaneValue;
  openToolPanes: readonly PaneValue[];
  treeWidth: number;
  endpointUrl: string;
  locationUri: string;
  locationHistory: LocationHistory;
  connectionProfiles: readonly ConnectionProfile[];
  selectedConnectionProfileId: string;
  activeConnectionProfileId: string;
  connectionSecurity: ConnectionSecuritySettings;
  connectionState: ConnectionState;
  connectionBusy: boolean;
  connectionActivity: ConnectionActivity | undefined;
  addressSpaceRoot: AddressSpaceNode;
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
  secureChannelInfo: Record<string, unknown> | undefined;
  sessionInfo: Record<string, unknown> | undefined;
  simulationRunning: boolean;
}

export const noneSecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#None";

// Used until the connection-profile module supplies its own defaults.
export function fallbackConnectionSecurity(): ConnectionSecuritySettings {
  return {
    messageSecurityMode: "None",
    securityPolicyUri: noneSecurityPolicy,
    userTokenPolicyId: "",
    serverCertificateSha256: "",
    trustMode: "inherit",
    pkiFolderPath: "",
    applicationCertificateMode: "none",
    applicationCertificatePath: "",
    applicationPrivateKeyPath: "",
    userIdentityType: "anonymous",
    username: "",
    userCertificatePath: "",
    userPrivateKeyPath: "",
  };
}

const folderType = "i=61";

export function freshTreeRoot(): AddressSpaceNode {
  const folder = (nodeId: string, name: string): AddressSpaceNode => ({
    nodeId,
    browseName: name,
    displayName: name,
    nodeClass: 1,
    typeDefinitionId: folderType,
    children: [],
    expanded: false,
    loaded: false,
  });
  return {
    nodeId: "i=84",
    browseName: "Root",
    displayName: "Root",
    nodeClass: 1,
    typeDefinitionId: folderType,
    expanded: true,
    loaded: true,
    children: [folder(objectsFolderId, "Objects"), folder("i=86", "Types"), folder("i=87", "Views")],
  };
}

export function initialWorkbenchState(
  treeWidth: number,
  security: ConnectionSecuritySettings = fallbackConnectionSecurity(),
): WorkbenchState {
  return {
    activePane: "node",
    openToolPanes: [],
    treeWidth,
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
    simulationRunning: false,
  };
}

export type WorkbenchStore = Store<WorkbenchState>;

export function createWorkbenchStore(treeWidth: number): WorkbenchStore {
  return createStore(initialWorkbenchState(treeWidth));
}

export function findTreeNode(root: AddressSpaceNode, nodeId: string): AddressSpaceNode | undefined {
  if (root.nodeId === nodeId) return root;
  for (const child of root.children ?? []) {
    const found = findTreeNode(child, nodeId);
    if (found) return found;
  }
  return undefined;
}

/** The selected node, or the root when the selection is not in the tree. */
export function selectedNode(state: WorkbenchState): AddressSpaceNode {
  return findTreeNode(state.addressSpaceRoot, state.selectedNodeId) ?? state.addressSpaceRoot;
}
