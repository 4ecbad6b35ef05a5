// The main window: the frame with the location field and connection controls, the address-space
// tree, the pane chosen in the pane bar and the dialogs, all driven by one workbench store.
import { Suspense, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { BridgeClient } from "../bridge/client";
import { NamespaceArrayProvider, NamespaceCache, type NamespaceColorRule } from "../address-space";
import {
  MainFrame,
  ToolPanes,
  closeToolPane,
  isToolPane,
  openToolPane,
  resizeTreeWidth,
  showsTree,
  treeWidthLimits,
  type ConnectionProfileEntry,
  type PaneValue,
} from "../app/frame";
import { PaneSuspense } from "../app/lazy-pane";
import { panePreloadList, startIdlePreload } from "../app/on-demand";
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
import { findExport, requireExport } from "./feature-modules";
import { InfoTable } from "./InfoTable";
import { defaultReferenceSort, mergeTableLayout, referenceColumns, secureChannelRows, sessionRows } from "./node-detail-model";
import type { AttributeText } from "./node-services";
import { NodeDetailPane, type ReferenceEntry } from "./NodeDetailPane";
import { subscriptionGoneMessage, type DataChangeSettings } from "./monitoring-controller";
import { PasswordPrompt } from "./PasswordPrompt";
import type { ShortcutRow } from "./shortcut-store";
import { WorkbenchServices, type SettingsAccess } from "./workbench-services";
import { monitoredNodeIds } from "./workspace-sync";
import { createWorkbenchStore, selectedNode, type WorkbenchState } from "./workbench-state";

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

export function Workbench({ firstStart, settings }: WorkbenchProps) {
  const bridge = requireNativeBridge();
  const store = useMemo(() => createWorkbenchStore(resizeTreeWidth(settings.current().layout.treeWidth ?? treeWidthLimits.initial, 0)), [settings]);
  const state = useSyncExternalStore(store.subscribe, store.get);
  const appSettings = useSyncExternalStore(settings.subscribe, settings.current);
  const [services, setServices] = useState<WorkbenchServices | null>(null);
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const [prompt, setPrompt] = useState<PasswordPromptState | null>(null);
  const [treeFocus, setTreeFocus] = useState(0);
  const [exportOpen, setExportOpen] = useState(false);
  const [nodeDialog, setNodeDialog] = useState<NodeDialog | null>(null);
  const [createRequest, setCreateRequest] = useState<MonitorRequest | undefined>();
  // The performance workload lives as long as the page, not as long as its pane.
  const [performanceSettings, setPerformanceSettings] = useState<unknown>(undefined);
  const monitorRevision = useRef(0);
  const [pendingSaves, setPendingSaves] = useState<{ count: number; layout?: ReturnType<typeof mergeTableLayout> }>({ count: 0 });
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

  // The FX pane has no tab; the UI scripts of the self-test reach it through this route alone.
  useEffect(() => {
    const show = (event: Event) => {
      if ((window as { __xqUiTest?: unknown }).__xqUiTest && (event as CustomEvent).detail === "fx") store.set({ activePane: "fx" });
    };
    window.addEventListener("xq-ui-test-show-pane", show);
    return () => window.removeEventListener("xq-ui-test-show-pane", show);
  }, [store]);

  const shortcutRows = useSyncExternalStore(
    services ? services.shortcuts.subscribe : noSubscription,
    services ? () => services.shortcuts.snapshot().rows : () => noRows,
  );
  const connected = state.connectionState === "connected";
  // A chunk evaluated while a connection comes up would lengthen the long renders of that
  // moment; the idle preload pauses until the connection has settled either way.
  const connectionSettled =
    !state.connectionBusy && (state.connectionState === "connected" || state.connectionState === "disconnected");
  useEffect(() => {
    if (!services || !connectionSettled) return;
    return startIdlePreload(panePreloadList);
  }, [services, connectionSettled]);
  useEffect(() => {
    if (connected) namespaceCache.beginConnection();
    else namespaceCache.endConnection();
  }, [connected, namespaceCache]);
  const colorSource = useMemo(() => services?.namespaceColors(), [services, state.connectionState]);
  const namespaceColors = useSyncExternalStore(
    colorSource ? colorSource.subscribe : noSubscription,
    colorSource ? colorSource.snapshot : () => (Array.isArray(appSettings.layout.namespaceColors) ? appSettings.layout.namespaceColors : noColors),
  ) as readonly NamespaceColorRule[];
  const saveNamespaceColors = (rules: NamespaceColorRule[]) => {
    const saving = colorSource
      ? colorSource.update(rules)
      : clientRef.current
        ? settings.save(clientRef.current, { layout: { namespaceColors: rules } })
        : Promise.resolve();
    return saving.catch((error: unknown) => reportOperationError("Save namespace colors", error));
  };
  const flow = services?.flow;
  const client = clientRef.current;
  const profiles = state.connectionProfiles.slice(0, appSettings.historyLimit);
  const layout =
    pendingSaves.count > 0 && pendingSaves.layout
      ? pendingSaves.layout
      : mergeTableLayout(appSettings.layout.referenceTable, referenceColumns, defaultReferenceSort);

  const selectPane = (pane: PaneValue) => store.set({ activePane: pane });
  const setPanes = (update: (selection: { active: PaneValue; openTools: readonly PaneValue[] }) => { active: PaneValue; openTools: readonly PaneValue[] }) =>
    store.set((current) => {
      const next = update({ active: current.activePane, openTools: current.openToolPanes });
      return { activePane: next.active, openToolPanes: next.openTools };
    });

  const saveLayout = (next: ReturnType<typeof mergeTableLayout>) => {
    if (!client) return;
    setPendingSaves((current) => ({ count: current.count + 1, layout: next }));
    settings
      .save(client, { layout: { referenceTable: next } })
      .catch((error: unknown) => reportOperationError("Save reference table layout", error))
      .finally(() => setPendingSaves((current) => ({ count: current.count - 1, layout: current.count > 1 ? current.layout : undefined })));
  };

  const monitorNode = (target: MonitorTarget, attributeId: number) => {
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
  };

  const node = selectedNode(state);
  const detail = renderDetail(state, {
    client,
    connected,
    graph: services?.graph,
    events: services?.events,
    openNode: (nodeId: string) => services?.navigator.select(nodeId, "push"),
    namespaceCache,
    callMethod: (method: MonitorTarget, objectId: string) => setNodeDialog({ kind: "call", node: method, objectId }),
    node: (
      <NodeDetailPane
        node={node}
        editable={connected}
        shortcuts={
          <ShortcutsPanel
            rows={shortcutRows}
            monitoredNodeIds={monitoredNodeIds(state)}
            namespaceColors={appSettings.layout.namespaceColors}
            readTrend={(nodeId: string) => services?.shortcuts.trend(nodeId)}
            selectedNode={node}
            enabled={connected}
            onAdd={(dropped?: MonitorTarget) => services?.addShortcut(dropped ?? node)}
            onPopOut={() => postWindow("open-node-shortcuts")}
            onCall={(method: MonitorTarget, objectId?: string) => setNodeDialog({ kind: "call", node: method, objectId })}
            onRemove={(nodeId: string) => services?.shortcuts.remove(nodeId)}
            onSelect={(nodeId: string) => void services?.navigator.navigateToReference({ nodeId })}
            onShowDataChange={(nodeId: string) => {
              const row = shortcutRows.find((entry) => entry.nodeId === nodeId);
              services?.showDataChange(nodeId, row?.monitoredItem);
            }}
          />
        }
        attributes={state.attributesNodeId === node.nodeId ? (state.attributes as unknown as AttributeText[]) : []}
        attributesLoading={state.attributesLoading}
        attributesError={state.attributesError}
        references={state.selectedReferences as ReferenceEntry[]}
        referenceTypeNames={state.referenceTypeNames}
        referencesLoading={state.referencesLoading}
        referencesError={state.referencesError}
        layout={layout}
        onLayoutChange={saveLayout}
        typedAttributes={state.typedAttributesNodeId === node.nodeId ? state.typedAttributes : {}}
        onLoadTypedAttribute={(attributeId) => void services?.selection.loadTypedAttribute(attributeId)}
        bridge={client ?? undefined}
        onSaveTypedAttribute={(attributeId, value, runtimeDataTypeId) =>
          services ? services.selection.saveTypedAttribute(attributeId, value, runtimeDataTypeId) : Promise.resolve(false)
        }
        onCallMethod={(objectId) => setNodeDialog({ kind: "call", node, objectId })}
        onMonitorAttribute={(attributeId) => monitorNode(node, attributeId)}
        onDeleteReference={(reference) => setNodeDialog({ kind: "delete-reference", sourceNodeId: node.nodeId, reference })}
        onActivateReference={(reference) => void services?.navigator.navigateToReference({ nodeId: reference.nodeId ?? "", isRemote: reference.isRemote })}
      />
    ),
    applySettings: (patch) => (client ? settings.save(client, patch) : Promise.resolve()),
    appSettings,
    mcpSettings: {
      current: () => settings.current(),
      save: async (patch: Record<string, unknown>) => {
        if (client) await settings.save(client, patch);
      },
    },
    monitoring: services ? monitoringCallbacks(services) : undefined,
    createRequest,
    onCreateHandled: (revision: number) =>
      setCreateRequest((current) => (current?.revision === revision ? undefined : current)),
    monitor: monitorNode,
    store,
    performance: { settings: performanceSettings, onSettings: setPerformanceSettings },
  });

  return (
    <NamespaceArrayProvider cache={namespaceCache} enabled={connected}>
      <MainFrame
        titleBar={{
          busy: state.connectionBusy,
          connectionActivity: state.connectionActivity ?? null,
          canGoBack: state.locationHistory.index > 0,
          canGoForward: state.locationHistory.index < state.locationHistory.entries.length - 1,
          connectionState: state.connectionState,
          connectionProfiles: profiles,
          connectionSecurity: state.connectionSecurity,
          location: state.locationUri,
          appearance: appSettings.appearance,
          selectedProfileId: state.selectedConnectionProfileId,
          onBack: () => void flow?.move(-1),
          onForward: () => void flow?.move(1),
          onLocationCancel: () => flow?.syncField(),
          onLocationChange: (text) => (flow ? flow.type(text) : store.set({ locationUri: text })),
          onLocationCommit: (text) => void flow?.commit(text),
          onProfileSelect: (entry: ConnectionProfileEntry) => {
            const profile = state.connectionProfiles.find((candidate) => candidate.id === entry.id);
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
          activePane: state.activePane,
          connected,
          simulationRunning: state.simulationRunning,
          tree: (
            <PaneSuspense>
            <AddressSpaceTreePane
              hideRoot
              root={state.addressSpaceRoot}
              selectedNodeId={state.selectedNodeId}
              focusRequest={treeFocus}
              enabled={connected}
              revealSelection={state.activePane === "node" || state.activePane === "graph"}
              namespaceColors={namespaceColors}
              onNamespaceColorsChange={saveNamespaceColors}
              onSelect={(selected: { nodeId: string }) => {
                services?.navigator.cancelNavigation();
                services?.navigator.select(selected.nodeId, "push");
              }}
              onToggle={(toggled: WorkbenchState["addressSpaceRoot"]) => void services?.navigator.toggle(toggled)}
              onMonitor={(target: MonitorTarget) => monitorNode(target, 13)}
              onAddNode={(target: MonitorTarget) => setNodeDialog({ kind: "add-node", node: target })}
              onAddReference={(target: MonitorTarget) => setNodeDialog({ kind: "add-reference", node: target })}
              onDeleteNode={(target: MonitorTarget) => setNodeDialog({ kind: "delete-node", node: target })}
              onCall={(method: MonitorTarget, parent?: MonitorTarget) =>
                setNodeDialog({ kind: "call", node: method, objectId: parent?.nodeClass === 1 ? parent.nodeId : undefined })
              }
            />
            </PaneSuspense>
          ),
          treeVisible: showsTree(state.activePane),
          treeWidth: state.treeWidth,
          detail,
          openToolPanes: state.openToolPanes,
          onPaneChange: selectPane,
          onToolOpen: (tool) => setPanes((current) => openToolPane(current, tool)),
          onToolClose: (tool) => setPanes((current) => closeToolPane(current, tool)),
          onTreeResize: (delta) => store.set((current) => ({ treeWidth: resizeTreeWidth(current.treeWidth, delta) })),
          onTreeReset: () => store.set({ treeWidth: treeWidthLimits.initial }),
          onExportInformationModel: () => setExportOpen(true),
        }}
      />
      <Suspense fallback={null}>
      {dialog && flow && client ? (
        <ConnectionSettingsDialog
          bridge={client}
          open
          endpointUrl={dialog.endpointUrl}
          security={dialog.security}
          profiles={profiles}
          selectedProfileId={dialog.profileId}
          connected={connected || state.connectionState === "reconnecting"}
          pending={
            flow.dialogAttemptRunning &&
            (state.connectionBusy || state.connectionState === "connecting" || state.connectionState === "reconnecting")
          }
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
          ) => saveProfile(client, services!, endpoint, security, password, profileId, remember ?? false).then(() => setDialog(null))}
          onDiscover={(endpoint: string, security?: { trustMode: string; pkiFolderPath: string }) => discover(client, endpoint, security)}
          onFindServers={() => findLocalServers(client)}
          onDeleteProfile={(profile: { id: string }) => void removeProfile(client, services!, profile.id)}
          onClose={() => void flow.closeDialog()}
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

async function discover(client: BridgeClient, endpointUrl: string, security?: { trustMode: string; pkiFolderPath: string }) {
  const discoverEndpoints = await requireExport<
    (bridge: BridgeClient, url: string, settings?: { trustMode: string; pkiFolderPath: string }) => Promise<unknown[]>
  >("discoverEndpoints", "Endpoint discovery");
  return discoverEndpoints(client, endpointUrl, security ? { trustMode: security.trustMode, pkiFolderPath: security.pkiFolderPath } : undefined);
}

async function findLocalServers(client: BridgeClient) {
  const findServers = await findExport<(bridge: BridgeClient) => Promise<{ name: string; url: string }[]>>("findServers");
  if (findServers) return findServers(client);
  const findServersAt = await requireExport<(bridge: BridgeClient, url: string) => Promise<{ name: string; url: string }[]>>(
    "findServersAt",
    "Server discovery",
  );
  const url = (await findExport<string>("localDiscoveryUrl")) ?? "opc.tcp://localhost:4840";
  return findServersAt(client, url);
}

async function removeProfile(client: BridgeClient, services: WorkbenchServices, profileId: string): Promise<void> {
  try {
    const remove = await requireExport<
      (bridge: BridgeClient, id: string) => Promise<{ profiles: WorkbenchState["connectionProfiles"] }>
    >("deleteConnectionProfile", "Removing connections");
    const list = await remove(client, profileId);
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

interface DetailContext {
  client: BridgeClient | null;
  connected: boolean;
  node: ReactNode;
  applySettings: (patch: Record<string, unknown>) => Promise<unknown>;
  appSettings: unknown;
  mcpSettings: { current(): unknown; save(patch: Record<string, unknown>): Promise<void> };
  monitoring: ReturnType<typeof monitoringCallbacks> | undefined;
  createRequest: MonitorRequest | undefined;
  onCreateHandled: (revision: number) => void;
  monitor: (target: MonitorTarget, attributeId: number) => void;
  store: ReturnType<typeof createWorkbenchStore>;
  performance: { settings: unknown; onSettings: (settings: unknown) => void };
  // The graph feature's workspace once its module has loaded.
  graph: unknown;
  openNode: (nodeId: string) => void;
  namespaceCache: NamespaceCache;
  // The events feature's controller once its module has loaded.
  events: unknown;
  callMethod: (method: MonitorTarget, objectId: string) => void;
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
    onAddDataChange: (settings: DataChangeSettings) => run("Add monitored item", () => monitoring.addDataChange(settings)),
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

function renderDetail(state: WorkbenchState, context: DetailContext): ReactNode {
  const { client, connected } = context;
  const main = (() => {
    if (isToolPane(state.activePane)) return null;
    switch (state.activePane) {
      case "node":
        return context.node;
      case "fx":
        return <FxPane bridge={client} cache={context.namespaceCache} enabled={connected} />;
      case "graph":
        return (
          <GraphPane
            enabled={connected}
            workspace={context.graph}
            onOpen={(target: { nodeId: string }) => context.openNode(target.nodeId)}
            onCall={(method: MonitorTarget, objectNodeId: string) => context.callMethod(method, objectNodeId)}
          />
        );
      case "data-change":
      case "events":
        return (
          <MonitoringPane
            {...context.monitoring}
            bridge={client}
            mode={state.activePane}
            node={selectedNode(state)}
            createRequest={context.createRequest}
            onCreateHandled={context.onCreateHandled}
            onSelectSubscription={(resource: number) => context.store.set({ selectedSubscription: resource })}
            onSelectDataChange={(resource: number) => context.store.set({ selectedDataChange: resource })}
            onLiftOut={state.activePane === "data-change" ? () => postWindow("open-datachange") : undefined}
            eventPane={
              state.activePane === "events"
                ? (subscriptionPane: ReactNode) => (
                    <EventsPane
                      controller={context.events}
                      subscriptionPane={subscriptionPane}
                      onLiftOutHistory={() => postWindow("open-event-history")}
                      subscriptions={state.subscriptions}
                      defaultSubscription={state.defaultSubscription}
                      enabled={connected}
                      ensureSubscription={context.monitoring?.ensureSubscription}
                    />
                  )
                : undefined
            }
            subscriptions={state.subscriptions}
            dataChanges={state.dataChanges}
            selectedSubscription={state.selectedSubscription}
            defaultSubscription={state.defaultSubscription}
            selectedDataChange={state.selectedDataChange}
            enabled={connected}
            busy={state.monitoringBusy}
          />
        );
      case "history":
        return <HistoryPane bridge={client} node={selectedNode(state)} enabled={connected} />;
      case "performance":
        return (
          <PerformancePane
            bridge={client}
            enabled={connected}
            settings={context.performance.settings}
            onSettings={context.performance.onSettings}
          />
        );
      case "mcp":
        return (
          <McpPane
            bridge={client}
            settings={context.mcpSettings}
            connected={connected}
            reconnecting={state.connectionState === "reconnecting"}
          />
        );
      default:
        return null;
    }
  })();
  return (
    <>
      {main ? <PaneSuspense>{main}</PaneSuspense> : null}
      <ToolPanes
        activePane={state.activePane}
        openToolPanes={state.openToolPanes}
        render={(tool) => <PaneSuspense>{toolPane(tool)}</PaneSuspense>}
      />
    </>
  );

  function toolPane(tool: PaneValue): ReactNode {
          switch (tool) {
            case "settings":
              return <SettingsPane bridge={client} settings={context.appSettings} onApply={context.applySettings} />;
            case "value-editor":
              return <ValueEditorPane bridge={client} connected={connected} connectionKey={state.endpointUrl} />;
            case "discovery":
              return <DiscoveryPane bridge={client} initialUrl={state.endpointUrl} />;
            case "namespaces":
              return <NamespacesPane cache={context.namespaceCache} enabled={connected} />;
            case "secure-channel":
              return <InfoTable title="SecureChannel Info" rows={secureChannelRows(state.secureChannelInfo)} />;
            case "session":
              return <InfoTable title="Session Info" rows={sessionRows(state.sessionInfo)} />;
            default:
              return null;
          }
  }
}
