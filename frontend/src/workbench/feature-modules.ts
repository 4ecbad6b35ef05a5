// The workbench reaches the panes, dialogs and controllers of other features on demand, through
// their index modules. A feature that is not part of this build has no index, so its entries
// are simply absent: the pane stays empty and the action that needs it says so.
import { onceLoader, type OnceLoader } from "../app/on-demand";

type FeatureIndex = Record<string, unknown>;

const indexes = import.meta.glob<FeatureIndex>(["../*/index.ts", "!../workbench/index.ts"]);

// The feature that is expected to hold each name; names found nowhere else are searched in
// every other feature index.
const homes: Record<string, readonly string[]> = {
  ConnectionController: ["connection"],
  ConnectionSettingsDialog: ["connection"],
  CredentialError: ["connection"],
  ConnectionPasswordError: ["connection"],
  listConnectionProfiles: ["connection", "settings"],
  deleteConnectionProfile: ["connection", "settings"],
  parseConnectionProfilesNotification: ["connection", "settings"],
  parseConnectionProfiles: ["connection", "settings"],
  defaultConnectionSecurity: ["connection", "settings"],
  ConnectionWorkspace: ["connection", "settings"],
  StartupFlow: ["settings", "connection"],
  SettingsPane: ["settings", "pki"],
  DiscoveryPane: ["discovery"],
  findServers: ["discovery"],
  parseEndpoints: ["discovery"],
  isConnectionRejected: ["discovery"],
  noEndpointMessage: ["discovery"],
  findServersAt: ["discovery"],
  localDiscoveryUrl: ["discovery"],
  discoverEndpoints: ["connection"],
  ValueEditorPane: ["values"],
  useValueEditorSurface: ["values"],
  typedValueDocument: ["values"],
  validateTypedValue: ["values"],
  exportValueJson: ["values"],
  MonitoringPane: ["monitoring"],
  ShortcutsPanel: ["monitoring"],
  createSubscription: ["monitoring"],
  createDefaultSubscription: ["monitoring"],
  modifySubscription: ["monitoring"],
  deleteSubscription: ["monitoring"],
  createDataChange: ["monitoring"],
  modifyDataChange: ["monitoring"],
  deleteDataChange: ["monitoring"],
  createTrendBuffer: ["monitoring"],
  // Panes and dialogs: each loads its own feature only. A name without a home makes the first
  // lookup load every feature until one has it, which on the first connection compiled the
  // graph, MCP and other chunks at once and held the page for more than a second.
  AddressSpaceTree: ["address-space"],
  NamespacesPane: ["address-space"],
  EventsPane: ["events"],
  HistoryPane: ["history"],
  PerformancePane: ["performance"],
  FxPane: ["fx"],
  GraphPane: ["graph"],
  GraphWorkspace: ["graph"],
  EventItemsController: ["events"],
  attachEventHistoryPublisher: ["events"],
  McpPane: ["mcp"],
  InformationModelExportDialog: ["model-export"],
  AddNodeDialog: ["node-management"],
  AddReferenceDialog: ["node-management"],
  DeleteNodeDialog: ["node-management"],
  DeleteReferenceDialog: ["node-management"],
  MethodCallDialog: ["methods"],
  loadMethodSignature: ["methods"],
};

const ownIndex = "../workbench/index.ts";
const loaders = new Map<string, OnceLoader<FeatureIndex>>();

function loaderFor(key: string): OnceLoader<FeatureIndex> {
  let loader = loaders.get(key);
  if (!loader) {
    loader = onceLoader(indexes[key]);
    loaders.set(key, loader);
  }
  return loader;
}

export function featureAvailable(feature: string): boolean {
  return `../${feature}/index.ts` in indexes;
}

/** The named export, or undefined when no feature of this build has it. */
export async function findExport<T>(name: string): Promise<T | undefined> {
  const home = homes[name];
  const preferred = (home ?? []).map((feature) => `../${feature}/index.ts`);
  const others = Object.keys(indexes).filter((key) => key !== ownIndex && !preferred.includes(key));
  for (const key of [...preferred.filter((entry) => entry in indexes), ...(home ? [] : others)]) {
    const index = await loaderFor(key)();
    if (name in index) return index[name] as T;
  }
  return undefined;
}

export async function requireExport<T>(name: string, what: string): Promise<T> {
  const found = await findExport<T>(name);
  if (found === undefined) throw new Error(what + " is not available in this build.");
  return found;
}
