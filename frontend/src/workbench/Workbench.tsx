// The main window: the frame with the location field and connection controls, the address-space
// tree, the pane chosen in the pane bar and the dialogs, all driven by one workbench store.
// Each part reads only its slice of the store (useStoreSlice) and is memoised, so a write
// re-renders the parts that show what it changed and nothing else.
import { memo, Suspense, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { BridgeClient } from "../bridge/client";
import type { EventItemsController } from "../events";
import type { GraphWorkspace } from "../graph";
import type { McpSettingsAccess } from "../mcp";
import type { DataChangeSettings as MonitorSettings } from "../monitoring";
import type { PerformanceSettings } from "../performance";
import type { ApplicationSettingsPatch } from "../settings";
import { NamespaceArrayProvider, NamespaceCache, type NamespaceColorRule } from "../address-space";
import {
  MainFrame,
  ToolPanes,
  closeToolPane,
  connectionNote,
  isToolPane,
  openToolPane,
  resizeTreeWidth,
  showsTree,
  treeWidthLimits,
  type ConnectionProfileEntry,
  type PaneValue,
} from "../app/frame";
import { PaneSuspense } from "../shared/lazy-pane";
import { panePreloadList, startIdlePreload } from "../shared/on-demand";
import { requireNativeBridge, useViewBridgeClient } from "../app/view-bridge";
import { reportOperationError, showOperationFeedback } from "../shared/operation-feedback";
import { formatStatusCodeNumber } from "../shared/status-code";
import type { DialogRequest, PasswordAnswer, PasswordRequest } from "./connection-flow";
import {
  AddressSpaceTreePane,
  ConnectionSettingsDialog,
  DiscoveryPane,
  EventsPane,
  FxPane,
  GraphPane,
  HistoryPane,
  McpPane,
  MonitoringPane,
  NamespacesPane,
  PerformancePane,
  SettingsPane,
  ShortcutsPanel,
  AddNodeDialog,
  AddReferenceDialog,
  DeleteNodeDialog,
  DeleteReferenceDialog,
  InformationModelExportDialog,
  MethodCallDialog,
  StartupFlow,
  ValueEditorPane,
} from "./feature-panes";
import { InfoTable } from "./InfoTable";
import { defaultReferenceSort, mergeTableLayout, referenceColumns, secureChannelRows, sessionRows } from "./node-detail-model";
import type { AttributeText } from "./node-services";
import { NodeDetailPane, type ReferenceEntry } from "./NodeDetailPane";
import { subscriptionGoneMessage } from "./monitoring-controller";
import { PasswordPrompt } from "./PasswordPrompt";
import type { ShortcutRow } from "./shortcut-store";
import { shallowEqual } from "./store";
import { useStoreSlice } from "./use-store-slice";
import { WorkbenchServices, type SettingsAccess } from "./workbench-services";
import { monitoredNodeIds } from "./workspace-sync";
import { createWorkbenchStore, selectedNode, staleMarkOf, type WorkbenchState, type WorkbenchStore } from "./workbench-state";

export interface WorkbenchProps {
  firstStart: boolean;
  settings: SettingsAccess;
}

const noSubscription = () => () => {};
const noRows: readonly ShortcutRow[] = [];

const noColors: readonly unknown[] = [];

interface PasswordPromptState {
  request: PasswordRequest;
  answer: (answer: PasswordAnswer | undefined) => void;
}

type TableLayout = ReturnType<typeof mergeTableLayout>;
type AppSettings = ReturnType<SettingsAccess["current"]>;

// What the frame itself shows: the title bar, the pane bar and the layout of the work area.
// The connection information, the tree, the selection's details and the monitoring lists are
// read by the parts that show them.
const frameSlice = (state: WorkbenchState) => ({
  activePane: state.activePane,
  openToolPanes: state.openToolPanes,
  treeWidth: state.treeWidth,
  endpointUrl: state.endpointUrl,
  locationUri: state.locationUri,
  locationHistory: state.locationHistory,
  connectionProfiles: state.connectionProfiles,
  selectedConnectionProfileId: state.selectedConnectionProfileId,
  connectionSecurity: state.connectionSecurity,
  connectionState: state.connectionState,
  connectionBusy: state.connectionBusy,
  connectionActivity: state.connectionActivity,
  simulationRunning: state.simulationRunning,
  note: connectionNote(state.connectionState, state.serverSilence.silentForMs, state.connectionLost),
});

export function Workbench({ firstStart, settings }: WorkbenchProps) {
  // A window's bridge never changes: read once, so a render after the window went never asks again.
  const [bridge] = useState(requireNativeBridge);
  const store = useMemo(() => createWorkbenchStore(resizeTreeWidth(settings.current().layout.treeWidth ?? treeWidthLimits.initial, 0)), [settings]);
  const frame = useStoreSlice(store, frameSlice);
  const appSettings = useSyncExternalStore(settings.subscribe, settings.current);
  const [services, setServices] = useState<WorkbenchServices | null>(null);
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const [prompt, setPrompt] = useState<PasswordPromptState | null>(null);
  const [treeFocus, setTreeFocus] = useState(0);
  const [exportOpen, setExportOpen] = useState(false);
  const [nodeDialog, setNodeDialog] = useState<NodeDialog | null>(null);
  const [createRequest, setCreateRequest] = useState<MonitorRequest | undefined>();
  // The performance workload lives as long as the page, not as long as its pane.
  const [performanceSettings, setPerformanceSettings] = useState<PerformanceSettings | undefined>(undefined);
  const monitorRevision = useRef(0);
  const [pendingSaves, setPendingSaves] = useState<{ count: number; layout?: TableLayout }>({ count: 0 });
  const clientRef = useRef<BridgeClient | null>(null);
  // One namespace table per window, read anew for every connection; it reaches the bridge of
  // the moment, so it outlives a reloaded bridge client.
  const namespaceCache = useMemo(
    () =>
      new NamespaceCache({
        sendOperations: (operations, timeout) =>
          clientRef.current
            ? clientRef.current.sendOperations(operations, timeout)
            : Promise.reject(new Error("The native bridge client was disposed")),
      }),
    [],
  );

  useViewBridgeClient(bridge, (client) => {
    clientRef.current = client;
    const created = new WorkbenchServices(client, store, settings, {
      openDialog: (request) => setDialog(request),
      closeDialog: () => setDialog(null),
      askPassword: (request) =>
        new Promise((resolve) =>
          setPrompt({
            request,
            answer: (answer) => {
              setPrompt(null);
              resolve(answer);
            },
          }),
        ),
      closeNodeDialogs: () => setNodeDialog(null),
      focusTree: () => setTreeFocus((count) => count + 1),
    });
    setServices(created);
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        created.loadProfiles(true).catch((error: unknown) => reportOperationError("Load connections", error));
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      created.dispose();
      setServices(null);
      clientRef.current = null;
    };
  });

  // The graph workspace and the events controller come from feature modules that load after
  // the services exist; the page picks each up when it arrives.
  const graph = useSyncExternalStore(store.subscribe, () => services?.graph);
  const events = useSyncExternalStore(store.subscribe, () => services?.events);
  const [, noteAttached] = useState(0);
  useEffect(() => {
    if (!services) return;
    let current = true;
    void services.ready.then(() => current && noteAttached((count) => count + 1));
    return () => {
      current = false;
    };
  }, [services]);

  // The FX pane has no tab; the UI scripts of the self-test reach it through this route alone.
  useEffect(() => {
    const show = (event: Event) => {
      if ((window as { __xqUiTest?: unknown }).__xqUiTest && (event as CustomEvent).detail === "fx") store.set({ activePane: "fx" });
    };
    window.addEventListener("xq-ui-test-show-pane", show);
    return () => window.removeEventListener("xq-ui-test-show-pane", show);
  }, [store]);

  const connected = frame.connectionState === "connected";
  // A chunk evaluated while a connection comes up would lengthen the long renders of that
  // moment; the idle preload pauses until the connection has settled either way.
  const connectionSettled =
    !frame.connectionBusy && (frame.connectionState === "connected" || frame.connectionState === "disconnected");
  useEffect(() => {
    if (!services || !connectionSettled) return;
    return startIdlePreload(panePreloadList);
  }, [services, connectionSettled]);
  useEffect(() => {
    if (connected) namespaceCache.beginConnection();
    else namespaceCache.endConnection();
  }, [connected, namespaceCache]);
  const colorSource = useMemo(() => services?.namespaceColors(), [services, frame.connectionState]);
  const namespaceColors = useSyncExternalStore(
    colorSource ? colorSource.subscribe : noSubscription,
    colorSource ? colorSource.snapshot : () => (Array.isArray(appSettings.layout.namespaceColors) ? appSettings.layout.namespaceColors : noColors),
  ) as readonly NamespaceColorRule[];
  const saveNamespaceColors = useCallback(
    (rules: NamespaceColorRule[]) => {
      const saving = colorSource
        ? colorSource.update(rules)
        : clientRef.current
          ? settings.save(clientRef.current, { layout: { namespaceColors: rules } })
          : Promise.resolve();
      return saving.catch((error: unknown) => reportOperationError("Save namespace colors", error));
    },
    [colorSource, settings],
  );
  const flow = services?.flow;
  const closeConnectionDialog = useCallback(() => setDialog(null), []);
  const client = clientRef.current;
  const profiles = useMemo(
    () => frame.connectionProfiles.slice(0, appSettings.historyLimit),
    [frame.connectionProfiles, appSettings.historyLimit],
  );
  // A settings notification carries fresh objects even when nothing in them changed.
  const storedLayout = useSameContent(appSettings.layout.referenceTable);
  const shortcutColors = useSameContent(appSettings.layout.namespaceColors);
  const layout = useMemo(
    () =>
      pendingSaves.count > 0 && pendingSaves.layout
        ? pendingSaves.layout
        : mergeTableLayout(storedLayout, referenceColumns, defaultReferenceSort),
    [pendingSaves, storedLayout],
  );

  const selectPane = (pane: PaneValue) => store.set({ activePane: pane });
  const setPanes = (update: (selection: { active: PaneValue; openTools: readonly PaneValue[] }) => { active: PaneValue; openTools: readonly PaneValue[] }) =>
    store.set((current) => {
      const next = update({ active: current.activePane, openTools: current.openToolPanes });
      return { activePane: next.active, openToolPanes: next.openTools };
    });

  const saveLayout = useCallback(
    (next: TableLayout) => {
      if (!client) return;
      setPendingSaves((current) => ({ count: current.count + 1, layout: next }));
      settings
        .save(client, { layout: { referenceTable: next } })
        .catch((error: unknown) => reportOperationError("Save reference table layout", error))
        .finally(() => setPendingSaves((current) => ({ count: current.count - 1, layout: current.count > 1 ? current.layout : undefined })));
    },
    [client, settings],
  );

  const monitorNode = useCallback(
    (target: MonitorTarget, attributeId: number) => {
      services?.navigator.select(target.nodeId, "push");
      monitorRevision.current += 1;
      setCreateRequest({
        revision: monitorRevision.current,
        node: {
          nodeId: target.nodeId,
          browseName: target.browseName,
          displayName: target.displayName || target.browseName,
          nodeClass: target.nodeClass,
        },
        attributeId,
      });
      store.set({ activePane: "data-change" });
    },
    [services, store],
  );
  const onCreateHandled = useCallback(
    (revision: number) => setCreateRequest((current) => (current?.revision === revision ? undefined : current)),
    [],
  );
  const applySettings = useCallback(
    async (patch: ApplicationSettingsPatch) => {
      if (client) await settings.save(client, patch);
    },
    [client, settings],
  );
  const mcpSettings = useMemo<McpSettingsAccess>(
    () => ({
      current: () => settings.current(),
      save: async (patch) => {
        if (client) await settings.save(client, { ...patch });
      },
    }),
    [client, settings],
  );
  const monitoring = useMemo(() => (services ? monitoringCallbacks(services) : undefined), [services]);
  const performance = useMemo(
    () => ({ settings: performanceSettings, onSettings: setPerformanceSettings }),
    [performanceSettings],
  );

  const detail = (
    <WorkbenchDetail
      store={store}
      services={services}
      client={client}
      activePane={frame.activePane}
      openToolPanes={frame.openToolPanes}
      connectionState={frame.connectionState}
      endpointUrl={frame.endpointUrl}
      graph={graph}
      events={events}
      namespaceCache={namespaceCache}
      appSettings={appSettings}
      shortcutColors={shortcutColors}
      applySettings={applySettings}
      mcpSettings={mcpSettings}
      monitoring={monitoring}
      createRequest={createRequest}
      onCreateHandled={onCreateHandled}
      monitor={monitorNode}
      openNodeDialog={setNodeDialog}
      performance={performance}
      layout={layout}
      onLayoutChange={saveLayout}
    />
  );

  return (
    <NamespaceArrayProvider cache={namespaceCache} enabled={connected}>
      <MainFrame
        note={frame.note}
        titleBar={{
          busy: frame.connectionBusy,
          connectionActivity: frame.connectionActivity,
          canGoBack: frame.locationHistory.index > 0,
          canGoForward: frame.locationHistory.index < frame.locationHistory.entries.length - 1,
          connectionState: frame.connectionState,
          connectionProfiles: profiles,
          connectionSecurity: frame.connectionSecurity,
          location: frame.locationUri,
          appearance: appSettings.appearance,
          selectedProfileId: frame.selectedConnectionProfileId,
          onBack: () => void flow?.move(-1),
          onForward: () => void flow?.move(1),
          onLocationCancel: () => flow?.syncField(),
          onLocationChange: (text) => (flow ? flow.type(text) : store.set({ locationUri: text })),
          onLocationCommit: (text) => void flow?.commit(text),
          onProfileSelect: (entry: ConnectionProfileEntry) => {
            const profile = frame.connectionProfiles.find((candidate) => candidate.id === entry.id);
            if (profile) void flow?.chooseProfile(profile);
          },
          onReload: () => void services?.navigator.reload(),
          onConnectionSettings: () => flow?.openDialog(),
          onShowSettings: () => setPanes((current) => openToolPane(current, "settings")),
          onAppearanceChange: (appearance) => {
            if (client) settings.save(client, { appearance }).catch((error: unknown) => reportOperationError("Save preferences", error));
          },
          onToggleConnection: () => void flow?.toggleConnection(),
        }}
        panes={{
          activePane: frame.activePane,
          connected,
          simulationRunning: frame.simulationRunning,
          tree: (
            <WorkbenchTree
              store={store}
              services={services}
              focusRequest={treeFocus}
              namespaceColors={namespaceColors}
              onNamespaceColorsChange={saveNamespaceColors}
              onMonitor={monitorNode}
              openNodeDialog={setNodeDialog}
            />
          ),
          treeVisible: showsTree(frame.activePane),
          treeWidth: frame.treeWidth,
          detail,
          openToolPanes: frame.openToolPanes,
          onPaneChange: selectPane,
          onToolOpen: (tool) => setPanes((current) => openToolPane(current, tool)),
          onToolClose: (tool) => setPanes((current) => closeToolPane(current, tool)),
          onTreeResize: (delta) => store.set((current) => ({ treeWidth: resizeTreeWidth(current.treeWidth, delta) })),
          onTreeReset: () => store.set({ treeWidth: treeWidthLimits.initial }),
          onExportInformationModel: () => setExportOpen(true),
        }}
      />
      <Suspense fallback={null}>
      {dialog && flow && client && services ? (
        <ConnectionDialogHost
          dialog={dialog}
          flow={flow}
          client={client}
          services={services}
          profiles={profiles}
          connected={connected || frame.connectionState === "reconnecting"}
          pending={
            flow.dialogAttemptRunning &&
            (frame.connectionBusy || frame.connectionState === "connecting" || frame.connectionState === "reconnecting")
          }
          onSaved={closeConnectionDialog}
        />
      ) : null}
      {exportOpen && client ? (
        <InformationModelExportDialog
          open
          bridge={client}
          cache={namespaceCache}
          enabled={connected}
          onClose={() => setExportOpen(false)}
        />
      ) : null}
      {nodeDialog && client && services ? renderNodeDialog(nodeDialog, client, services, () => setNodeDialog(null), () => setTreeFocus((count) => count + 1)) : null}
      {prompt ? <PasswordPrompt request={prompt.request} onAnswer={prompt.answer} /> : null}
      {firstStart && client ? <StartupFlow bridge={client} /> : null}
      </Suspense>
    </NamespaceArrayProvider>
  );
}

interface ConnectionDialogHostProps {
  dialog: DialogRequest;
  flow: WorkbenchServices["flow"];
  client: BridgeClient;
  services: WorkbenchServices;
  profiles: readonly WorkbenchState["connectionProfiles"][number][];
  connected: boolean;
  pending: boolean;
  onSaved: () => void;
}

// The connection dialog redraws when what it shows changes, not for every write the
// connection it starts brings.
const ConnectionDialogHost = memo(function ConnectionDialogHost({
  dialog,
  flow,
  client,
  services,
  profiles,
  connected,
  pending,
  onSaved,
}: ConnectionDialogHostProps) {
  // The saved list comes again while a connection comes up; the dialog redraws its history in
  // the background, its buttons follow the connection at once.
  const shownProfiles = useDeferredValue(profiles);
  return (
    <ConnectionSettingsDialog
      bridge={client}
      open
      endpointUrl={dialog.endpointUrl}
      security={dialog.security}
      profiles={shownProfiles}
      selectedProfileId={dialog.profileId}
      connected={connected}
      pending={pending}
      onApply={(
        endpoint: string,
        security: WorkbenchState["connectionSecurity"],
        password: string,
        profileId: string,
        remember?: boolean,
        options?: { allowUnencryptedPassword?: boolean },
      ) => flow.applyFromDialog(dialog, endpoint, security, password, profileId, remember, options?.allowUnencryptedPassword)}
      onSave={(
        endpoint: string,
        security: WorkbenchState["connectionSecurity"],
        password: string,
        profileId: string,
        remember?: boolean,
      ) => saveProfile(client, services, endpoint, security, password, profileId, remember ?? false).then(onSaved)}
      onDiscover={(endpoint, security) => discover(client, endpoint, security)}
      onFindServers={() => findLocalServers(client)}
      onDeleteProfile={(profile: { id: string }) => void removeProfile(client, services, profile.id)}
      onClose={() => void flow.closeDialog()}
    />
  );
});

type NodeDialog =
  | { kind: "add-node" | "add-reference" | "delete-node"; node: MonitorTarget }
  | { kind: "call"; node: MonitorTarget; objectId?: string }
  | { kind: "delete-reference"; sourceNodeId: string; reference: ReferenceEntry };

function renderNodeDialog(
  dialog: NodeDialog,
  client: BridgeClient,
  services: WorkbenchServices,
  close: () => void,
  focusTree: () => void,
): ReactNode {
  switch (dialog.kind) {
    case "add-node":
      return (
        <AddNodeDialog
          open
          bridge={client}
          parentNodeId={dialog.node.nodeId}
          onCreated={(nodeId: string) => {
            close();
            showOperationFeedback("Node added", nodeId, "success");
            void services.navigator.reloadToNode(nodeId);
            focusTree();
          }}
          onClose={close}
        />
      );
    case "add-reference":
      return (
        <AddReferenceDialog
          open
          bridge={client}
          sourceNodeId={dialog.node.nodeId}
          onCreated={() => {
            close();
            showOperationFeedback("Reference added", undefined, "success");
            void services.navigator.reload();
          }}
          onClose={close}
        />
      );
    case "delete-node":
      return (
        <DeleteNodeDialog
          open
          bridge={client}
          node={dialog.node}
          onDeleted={() => {
            close();
            showOperationFeedback("Node deleted", undefined, "success");
            void services.navigator.reloadToNode("i=85");
          }}
          onClose={close}
        />
      );
    case "delete-reference":
      return (
        <DeleteReferenceDialog
          open
          bridge={client}
          sourceNodeId={dialog.sourceNodeId}
          reference={dialog.reference}
          onDeleted={() => {
            close();
            showOperationFeedback("Reference deleted", undefined, "success");
            void services.navigator.reloadToNode(dialog.sourceNodeId);
          }}
          onClose={close}
        />
      );
    case "call":
      return <MethodCallDialog open bridge={client} method={dialog.node} objectId={dialog.objectId} onClose={close} />;
  }
}

function postWindow(message: string): void {
  window.xqWindow?.postMessage(message);
}

async function discover(client: BridgeClient, endpointUrl: string, security: { trustMode: string; pkiFolderPath: string }) {
  const { discoverEndpoints } = await import("../connection");
  return discoverEndpoints(client, endpointUrl, { trustMode: security.trustMode, pkiFolderPath: security.pkiFolderPath });
}

async function findLocalServers(client: BridgeClient) {
  const { findServersAt, localDiscoveryUrl } = await import("../discovery");
  return findServersAt(client, localDiscoveryUrl);
}

async function removeProfile(client: BridgeClient, services: WorkbenchServices, profileId: string): Promise<void> {
  try {
    const { deleteConnectionProfile } = await import("../settings");
    const list = await deleteConnectionProfile(client, profileId);
    services.store.set({ connectionProfiles: list.profiles });
  } catch (error) {
    reportOperationError("Remove connection", error);
  }
}

async function saveProfile(
  client: BridgeClient,
  services: WorkbenchServices,
  endpointUrl: string,
  security: WorkbenchState["connectionSecurity"],
  password: string,
  profileId: string,
  remember: boolean,
): Promise<void> {
  const config: Record<string, unknown> = { endpointUrl, security, password: remember ? password : "" };
  if (!(remember && password === "")) config.rememberPassword = remember;
  config.profileId = profileId;
  config.saveProfile = true;
  const result = await client.sendCommand("setClientConfiguration", { jsonConfig: JSON.stringify(config) });
  if (result.statusCode !== 0) {
    throw new Error("Save failed with status " + formatStatusCodeNumber(result.statusCode, result.statusCodeName));
  }
  await services.loadProfiles(false);
  services.store.set({ connectionSecurity: security, locationUri: endpointUrl + "#", endpointUrl });
}

interface MonitorTarget {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
}

interface MonitorRequest {
  revision: number;
  node: MonitorTarget;
  attributeId: number;
}

// Every monitoring change from a pane reports its outcome the same way.
function monitoringCallbacks(services: WorkbenchServices) {
  const { monitoring } = services;
  const run = async <T,>(action: string, work: () => Promise<T>, success?: string): Promise<T | undefined> => {
    try {
      const result = await work();
      if (success) showOperationFeedback(success, undefined, "success");
      return result;
    } catch (error) {
      reportOperationError(action, error);
      return undefined;
    }
  };
  return {
    onAddSubscription: (settings?: unknown) => run("Add subscription", () => monitoring.addSubscription(settings), "Subscription added"),
    onModifySubscription: (resource: number, settings: unknown) =>
      run("Modify subscription", () => monitoring.modifySubscription(resource, settings), "Subscription modified"),
    onRemoveSubscription: (resource?: number) =>
      run("Remove subscription", () => monitoring.removeSubscription(resource), "Subscription removed"),
    onAddDataChange: (settings: MonitorSettings) => run("Add monitored item", () => monitoring.addDataChange({ ...settings })),
    onModifyDataChange: (resource: number, settings: unknown) =>
      run("Modify monitored item", () => monitoring.modifyDataChange(resource, settings)),
    onRemoveDataChange: (resource?: number) =>
      run("Remove monitored item", () => monitoring.removeDataChange(resource), "Monitored item removed"),
    onDefaultSubscription: (resource: number) => monitoring.setDefaultSubscription(resource),
    onDropDataChange: (node: MonitorTarget) => run("Add monitored item", () => monitoring.addDataChangeForNode(node)),
    ensureSubscription: (resource?: number) => ensureSubscription(services, resource),
  };
}

export const subscriptionNotCreatedMessage = "Could not create a default subscription";

async function ensureSubscription(services: WorkbenchServices, resource?: number) {
  const state = services.store.get();
  if (resource !== undefined) {
    const given = state.subscriptions.find((entry) => entry.resource === resource);
    if (!given) throw new Error(subscriptionGoneMessage);
    return given;
  }
  const existing =
    state.subscriptions.find((entry) => entry.resource === state.defaultSubscription) ?? state.subscriptions[0];
  if (existing) return existing;
  const created = await services.monitoring.addSubscription();
  if (!created) throw new Error(subscriptionNotCreatedMessage);
  return created;
}

/** The value of an earlier render while the new one holds the same JSON content. */
function useSameContent<T>(value: T): T {
  const last = useRef<{ value: T; text: string } | null>(null);
  const text = JSON.stringify(value) ?? "";
  if (!last.current || last.current.text !== text) last.current = { value, text };
  return last.current.value;
}

interface TreeProps {
  store: WorkbenchStore;
  services: WorkbenchServices | null;
  focusRequest: number;
  namespaceColors: readonly NamespaceColorRule[];
  onNamespaceColorsChange: (rules: NamespaceColorRule[]) => void;
  onMonitor: (target: MonitorTarget, attributeId: number) => void;
  openNodeDialog: (dialog: NodeDialog) => void;
}

const treeSlice = (state: WorkbenchState) => ({
  root: state.addressSpaceRoot,
  selectedNodeId: state.selectedNodeId,
  connected: state.connectionState === "connected",
  revealSelection: state.activePane === "node" || state.activePane === "graph",
});

const WorkbenchTree = memo(function WorkbenchTree({
  store,
  services,
  focusRequest,
  namespaceColors,
  onNamespaceColorsChange,
  onMonitor,
  openNodeDialog,
}: TreeProps) {
  const tree = useStoreSlice(store, treeSlice);
  return (
    <PaneSuspense>
      <AddressSpaceTreePane
        hideRoot
        root={tree.root}
        selectedNodeId={tree.selectedNodeId}
        focusRequest={focusRequest}
        enabled={tree.connected}
        revealSelection={tree.revealSelection}
        namespaceColors={namespaceColors}
        onNamespaceColorsChange={onNamespaceColorsChange}
        onSelect={(selected: { nodeId: string }) => {
          services?.navigator.cancelNavigation();
          services?.navigator.select(selected.nodeId, "push");
        }}
        onToggle={(toggled: WorkbenchState["addressSpaceRoot"]) => void services?.navigator.toggle(toggled)}
        onMonitor={(target: MonitorTarget) => onMonitor(target, 13)}
        onAddNode={(target: MonitorTarget) => openNodeDialog({ kind: "add-node", node: target })}
        onAddReference={(target: MonitorTarget) => openNodeDialog({ kind: "add-reference", node: target })}
        onDeleteNode={(target: MonitorTarget) => openNodeDialog({ kind: "delete-node", node: target })}
        onCall={(method: MonitorTarget, parent?: MonitorTarget) =>
          openNodeDialog({ kind: "call", node: method, objectId: parent?.nodeClass === 1 ? parent.nodeId : undefined })
        }
      />
    </PaneSuspense>
  );
});

interface DetailProps {
  store: WorkbenchStore;
  services: WorkbenchServices | null;
  client: BridgeClient | null;
  activePane: PaneValue;
  openToolPanes: readonly PaneValue[];
  connectionState: WorkbenchState["connectionState"];
  endpointUrl: string;
  // The graph feature's workspace once its module has loaded.
  graph: GraphWorkspace | undefined;
  // The events feature's controller once its module has loaded.
  events: EventItemsController | undefined;
  namespaceCache: NamespaceCache;
  appSettings: AppSettings;
  shortcutColors: unknown;
  applySettings: (patch: ApplicationSettingsPatch) => Promise<void>;
  mcpSettings: McpSettingsAccess;
  monitoring: ReturnType<typeof monitoringCallbacks> | undefined;
  createRequest: MonitorRequest | undefined;
  onCreateHandled: (revision: number) => void;
  monitor: (target: MonitorTarget, attributeId: number) => void;
  openNodeDialog: (dialog: NodeDialog) => void;
  performance: { settings: PerformanceSettings | undefined; onSettings: (settings: PerformanceSettings) => void };
  layout: TableLayout;
  onLayoutChange: (layout: TableLayout) => void;
}

// The detail section: the active pane, then the open tool panes (kept mounted while open).
const WorkbenchDetail = memo(function WorkbenchDetail(props: DetailProps) {
  const { client, activePane, connectionState } = props;
  const connected = connectionState === "connected";
  const main = (() => {
    if (isToolPane(activePane)) return null;
    switch (activePane) {
      case "node":
        return (
          <NodeDetailHost
            store={props.store}
            services={props.services}
            client={client}
            connected={connected}
            namespaceColors={props.shortcutColors}
            layout={props.layout}
            onLayoutChange={props.onLayoutChange}
            monitor={props.monitor}
            openNodeDialog={props.openNodeDialog}
          />
        );
      case "fx":
        return <FxPane bridge={client} cache={props.namespaceCache} enabled={connected} />;
      case "graph":
        return (
          <GraphPane
            enabled={connected}
            workspace={props.graph}
            onOpen={(target: { nodeId: string }) => props.services?.navigator.select(target.nodeId, "push")}
            onCall={(method: MonitorTarget, objectNodeId: string) =>
              props.openNodeDialog({ kind: "call", node: method, objectId: objectNodeId })
            }
          />
        );
      case "data-change":
      case "events":
        return <MonitoringHost {...props} mode={activePane} connected={connected} />;
      case "history":
        return <HistoryHost store={props.store} client={client} connected={connected} />;
      case "performance":
        return (
          <PerformancePane
            bridge={client}
            enabled={connected}
            settings={props.performance.settings}
            onSettings={props.performance.onSettings}
          />
        );
      case "mcp":
        if (!client) return null;
        return (
          <McpPane
            bridge={client}
            settings={props.mcpSettings}
            connected={connected}
            reconnecting={connectionState === "reconnecting"}
          />
        );
      default:
        return null;
    }
  })();

  const toolPane = (tool: PaneValue): ReactNode => {
    if (!client) return null;
    switch (tool) {
      case "settings":
        return <SettingsPane bridge={client} settings={props.appSettings} onApply={props.applySettings} />;
      case "value-editor":
        return <ValueEditorPane bridge={client} connected={connected} connectionKey={props.endpointUrl} />;
      case "discovery":
        return <DiscoveryPane bridge={client} initialUrl={props.endpointUrl} />;
      case "namespaces":
        return <NamespacesPane cache={props.namespaceCache} enabled={connected} />;
      case "secure-channel":
      case "session":
        return <ConnectionInfoHost store={props.store} tool={tool} />;
      default:
        return null;
    }
  };
  return (
    <>
      {main ? <PaneSuspense>{main}</PaneSuspense> : null}
      <ToolPanes activePane={activePane} openToolPanes={props.openToolPanes} render={(tool) => <PaneSuspense>{toolPane(tool)}</PaneSuspense>} />
    </>
  );
});

const nodeDetailSlice = (state: WorkbenchState) => {
  const node = selectedNode(state);
  return {
    node,
    attributes: state.attributesNodeId === node.nodeId ? state.attributes : noAttributes,
    attributesLoading: state.attributesLoading,
    attributesError: state.attributesError,
    references: state.selectedReferences,
    referenceTypeNames: state.referenceTypeNames,
    referencesLoading: state.referencesLoading,
    referencesError: state.referencesError,
    typedAttributes: state.typedAttributesNodeId === node.nodeId ? state.typedAttributes : noTypedAttributes,
    dataChanges: state.dataChanges,
  };
};
const noAttributes: readonly Record<string, unknown>[] = [];

// The panes show a node's own fields; a browse below it or its expansion in the tree gives the
// tree a new node object that they need not redraw for.
const treeBookkeeping = new Set(["children", "expanded", "loaded"]);
function sameNode(first: WorkbenchState["addressSpaceRoot"], second: WorkbenchState["addressSpaceRoot"]): boolean {
  if (first === second) return true;
  const own = (node: typeof first) => Object.keys(node).filter((key) => !treeBookkeeping.has(key));
  const keys = own(first);
  return keys.length === own(second).length && keys.every((key) => Object.is(first[key as keyof typeof first], second[key as keyof typeof second]));
}

/** Shallow equality of two slices, with their `node` members compared by `sameNode`. */
function sameNodeSlice<S extends { node: WorkbenchState["addressSpaceRoot"] }>(first: S, second: S): boolean {
  return sameNode(first.node, second.node) && shallowEqual({ ...first, node: undefined }, { ...second, node: undefined });
}
const noTypedAttributes: WorkbenchState["typedAttributes"] = {};

interface NodeDetailHostProps {
  store: WorkbenchStore;
  services: WorkbenchServices | null;
  client: BridgeClient | null;
  connected: boolean;
  namespaceColors: unknown;
  layout: TableLayout;
  onLayoutChange: (layout: TableLayout) => void;
  monitor: (target: MonitorTarget, attributeId: number) => void;
  openNodeDialog: (dialog: NodeDialog) => void;
}

// The Explore pane: the selected node's details with the node shortcuts below.
const NodeDetailHost = memo(function NodeDetailHost(props: NodeDetailHostProps) {
  const { services, client, connected, openNodeDialog } = props;
  const detail = useStoreSlice(props.store, nodeDetailSlice, sameNodeSlice);
  const shortcutRows = useSyncExternalStore(
    services ? services.shortcuts.subscribe : noSubscription,
    services ? () => services.shortcuts.snapshot().rows : () => noRows,
  );
  const { node, dataChanges } = detail;
  const monitored = useMemo(() => monitoredNodeIds({ dataChanges }), [dataChanges]);
  return (
    <NodeDetailPane
      node={node}
      editable={connected}
      shortcuts={
        <ShortcutsPanel
          rows={shortcutRows}
          monitoredNodeIds={monitored}
          namespaceColors={props.namespaceColors}
          readTrend={(nodeId: string) => services?.shortcuts.trend(nodeId)}
          selectedNode={node}
          enabled={connected}
          onAdd={(dropped?: MonitorTarget) => services?.addShortcut(dropped ?? node)}
          onPopOut={() => postWindow("open-node-shortcuts")}
          onCall={(method: MonitorTarget, objectId?: string) => openNodeDialog({ kind: "call", node: method, objectId })}
          onRemove={(nodeId: string) => services?.shortcuts.remove(nodeId)}
          onSelect={(nodeId: string) => void services?.navigator.navigateToReference({ nodeId })}
          onShowDataChange={(nodeId: string) => {
            const row = shortcutRows.find((entry) => entry.nodeId === nodeId);
            services?.showDataChange(nodeId, row?.monitoredItem);
          }}
        />
      }
      attributes={detail.attributes as unknown as AttributeText[]}
      attributesLoading={detail.attributesLoading}
      attributesError={detail.attributesError}
      references={detail.references as ReferenceEntry[]}
      referenceTypeNames={detail.referenceTypeNames}
      referencesLoading={detail.referencesLoading}
      referencesError={detail.referencesError}
      layout={props.layout}
      onLayoutChange={props.onLayoutChange}
      typedAttributes={detail.typedAttributes}
      onLoadTypedAttribute={(attributeId) => void services?.selection.loadTypedAttribute(attributeId)}
      bridge={client ?? undefined}
      onSaveTypedAttribute={(attributeId, value, runtimeDataTypeId) =>
        services ? services.selection.saveTypedAttribute(attributeId, value, runtimeDataTypeId) : Promise.resolve(false)
      }
      onCallMethod={(objectId) => openNodeDialog({ kind: "call", node, objectId })}
      onMonitorAttribute={(attributeId) => props.monitor(node, attributeId)}
      onDeleteReference={(reference) => openNodeDialog({ kind: "delete-reference", sourceNodeId: node.nodeId, reference })}
      onActivateReference={(reference) => void services?.navigator.navigateToReference({ nodeId: reference.nodeId ?? "", isRemote: reference.isRemote })}
    />
  );
});

const monitoringSlice = (state: WorkbenchState) => ({
  node: selectedNode(state),
  subscriptions: state.subscriptions,
  dataChanges: state.dataChanges,
  selectedSubscription: state.selectedSubscription,
  defaultSubscription: state.defaultSubscription,
  selectedDataChange: state.selectedDataChange,
  monitoringBusy: state.monitoringBusy,
  serverSilence: state.serverSilence,
  connectionLost: state.connectionLost,
});

// The DataChange and Events panes: the monitoring lists, and for events the event pane.
function MonitoringHost(props: DetailProps & { mode: "data-change" | "events"; connected: boolean }) {
  const { store, mode, connected } = props;
  const monitoring = useStoreSlice(store, monitoringSlice, sameNodeSlice);
  return (
    <MonitoringPane
      {...props.monitoring}
      bridge={props.client}
      mode={mode}
      node={monitoring.node}
      createRequest={props.createRequest}
      onCreateHandled={props.onCreateHandled}
      onSelectSubscription={(resource: number) => store.set({ selectedSubscription: resource })}
      onSelectDataChange={(resource: number) => store.set({ selectedDataChange: resource })}
      onLiftOut={mode === "data-change" ? () => postWindow("open-datachange") : undefined}
      eventPane={
        mode === "events"
          ? (subscriptionPane: ReactNode) => (
              <EventsPane
                controller={props.events}
                subscriptionPane={subscriptionPane}
                onLiftOutHistory={() => postWindow("open-event-history")}
                subscriptions={monitoring.subscriptions}
                defaultSubscription={monitoring.defaultSubscription}
                enabled={connected}
                ensureSubscription={props.monitoring?.ensureSubscription}
              />
            )
          : undefined
      }
      subscriptions={monitoring.subscriptions}
      dataChanges={monitoring.dataChanges}
      selectedSubscription={monitoring.selectedSubscription}
      defaultSubscription={monitoring.defaultSubscription}
      selectedDataChange={monitoring.selectedDataChange}
      enabled={connected}
      busy={monitoring.monitoringBusy}
      stale={staleMarkOf(connected, monitoring.serverSilence, monitoring.connectionLost)}
    />
  );
}

function HistoryHost({ store, client, connected }: { store: WorkbenchStore; client: BridgeClient | null; connected: boolean }) {
  const node = useStoreSlice(store, selectedNode, sameNode);
  return <HistoryPane bridge={client} node={node} enabled={connected} />;
}

// The SecureChannel and Session Info tool panes: the last connection information received.
function ConnectionInfoHost({ store, tool }: { store: WorkbenchStore; tool: "secure-channel" | "session" }) {
  const info = useStoreSlice(store, (state) => (tool === "session" ? state.sessionInfo : state.secureChannelInfo));
  return tool === "session" ? (
    <InfoTable title="Session Info" rows={sessionRows(info)} />
  ) : (
    <InfoTable title="SecureChannel Info" rows={secureChannelRows(info)} />
  );
}
