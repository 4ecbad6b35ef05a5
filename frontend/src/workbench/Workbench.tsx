// The main window: composes the frame with the location field and connection controls, the
// work area (WorkbenchPanes) and the dialogs (WorkbenchDialogs) over one workbench store and
// the services made for each bridge client. Each part reads only its slice of the store
// (useStoreSlice) and is memoised, so a write re-renders the parts that show what it changed.
import { Suspense, startTransition, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { BridgeClient } from "../bridge/client";
import type { McpSettingsAccess } from "../mcp";
import type { PerformanceSettings } from "../performance";
import type { ApplicationSettingsPatch } from "../settings";
import { NamespaceArrayProvider } from "../address-space/namespace-array";
import type { NamespaceColorRule } from "../address-space/namespace-colors";
import { NamespaceCache } from "../address-space/namespace-model";
import {
  MainFrame,
  connectionNote,
  resizeTreeWidth,
  showsTree,
  treeWidthLimits,
  type AppearanceValue,
  type ConnectionProfileEntry,
  type PaneValue,
} from "../app/frame";
import { lazyPane } from "../shared/lazy-pane";
import { panePreloadList, startIdlePreload } from "../shared/on-demand";
import { requireNativeBridge, useViewBridgeAttachment } from "../app/view-bridge";
import { reportOperationError } from "../shared/operation-feedback";
import { moveNodeList } from "../shared/namespace-move";
import { yieldToEventLoop } from "../shared/event-loop";
import type { DialogRequest, PasswordAnswer, PasswordRequest } from "../connection";
import {
  InformationModelExportDialog,
  StartupFlow,
} from "./feature-panes";
import { defaultReferenceSort, mergeTableLayout, referenceColumns } from "./node-detail-model";
import { useLocationField } from "./use-location-field";
import { useStoreSlice } from "./use-store-slice";
import { useStableHandlers } from "../shared/use-stable-handlers";
import { WorkbenchServices, type SettingsAccess } from "./workbench-services";
import { createWorkbenchStore, type WorkbenchState } from "./workbench-state";
import type { MonitorRequest, MonitorTarget, NodeDialog } from "./workbench-requests";
import { WorkbenchTree, WorkbenchDetail, noSubscription, type TableLayout } from "./WorkbenchPanes";
import { ConnectionDialogHost, renderNodeDialog } from "./WorkbenchDialogs";
import { monitoringCallbacks } from "./monitoring-callbacks";
import { PaneActions } from "./pane-actions";

export interface WorkbenchProps {
  firstStart: boolean;
  settings: SettingsAccess;
}


const noColors: readonly unknown[] = [];

// Drawn only when a server asks for a password: the kit's dialog and fields come with it.
const PasswordPrompt = lazyPane(() => import("./PasswordPrompt").then((prompt) => prompt.PasswordPrompt));

interface PasswordPromptState {
  request: PasswordRequest;
  answer: (answer: PasswordAnswer | undefined) => void;
}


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
  connectionRetryReason: state.connectionRetryReason,
  note: connectionNote(state.connectionState, state.serverSilence.silentForMs, state.connectionLost),
});


// A connection state shown through a deferred copy: the copy, unless it still says "connected"
// of a connection that has gone.
function followingLoss<State extends string>(deferred: State, current: State): State {
  return deferred === "connected" && current !== "connected" ? current : deferred;
}

export function Workbench({ firstStart, settings }: WorkbenchProps) {
  // A window's bridge never changes: read once, so a render after the window went never asks again.
  const [bridge] = useState(requireNativeBridge);
  const store = useMemo(() => createWorkbenchStore(resizeTreeWidth(settings.current().layout.treeWidth ?? treeWidthLimits.initial, 0)), [settings]);
  const panes = useMemo(() => new PaneActions(store), [store]);
  const appSettings = useSyncExternalStore(settings.subscribe, settings.current);
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const shownDialog = useRef<DialogRequest | null>(null);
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

  // The services are there in the first render, so the frame and the panes are drawn once
  // before the window counts as up rather than again when an effect hands the services over.
  const services = useViewBridgeAttachment(bridge, store, (client) => {
    clientRef.current = client;
    const created = new WorkbenchServices(client, store, settings, {
      openDialog: (request) => {
        shownDialog.current = request;
        setDialog(request);
      },
      // The dialog closes on "connected" once the tree is drawn (the services hold it until
      // then), in a task of its own ahead of the background redraws the connection brings (the
      // title bar, the Explore pane), which would otherwise take its teardown into their long
      // commit. A dialog opened again meanwhile stays. The close is a transition: as an urgent
      // update it left the work area's deferred connection state on "disconnected" for good
      // (its background render never committed), and every pane stayed disabled.
      closeDialog: () => {
        const closing = shownDialog.current;
        void yieldToEventLoop().then(() => startTransition(() => setDialog((shown) => (shown === closing ? null : shown))));
      },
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
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        created.loadProfiles(true).catch((error: unknown) => reportOperationError("Load connections", error));
      });
    });
    return {
      value: created,
      detach: () => {
        cancelAnimationFrame(frame);
        created.dispose();
        clientRef.current = null;
      },
    };
  });
  // Read after the services are made: a client takes the notifications the native side queued
  // for the page as it is made, and the frame shows what they wrote.
  const frame = useStoreSlice(store, frameSlice);

  // The graph workspace, the events controller and the node shortcuts come from feature modules
  // that load after the services exist; the page picks each up when it arrives.
  const graph = useSyncExternalStore(store.subscribe, () => services?.graph);
  const events = useSyncExternalStore(store.subscribe, () => services?.events);
  const shortcuts = useSyncExternalStore(store.subscribe, () => services?.shortcuts);
  const flow = useSyncExternalStore(store.subscribe, () => services?.flow);
  const awaitFlow = useCallback(() => {
    services?.loadConnection().catch((error: unknown) => reportOperationError("Open location", error));
  }, [services]);
  const locationField = useLocationField(flow, frame.locationUri, awaitFlow);
  const [, noteAttached] = useState(0);
  useEffect(() => {
    if (!services) return;
    let current = true;
    void services.ready.then(() => current && noteAttached((count) => count + 1));
    return () => {
      current = false;
    };
  }, [services]);

  // The performance workload's nodes follow their namespaces when the server comes back with
  // them moved, rather than reading another namespace's nodes under the old indexes.
  useEffect(
    () =>
      services?.onNamespacesMoved((move) =>
        setPerformanceSettings((settings) => settings && { ...settings, nodes: moveNodeList(settings.nodes, move) }),
      ),
    [services],
  );

  // The FX pane has no tab; the UI scripts of the self-test reach it through this route alone.
  useEffect(() => {
    const show = (event: Event) => {
      if ((window as { __xqUiTest?: unknown }).__xqUiTest && (event as CustomEvent).detail === "fx") panes.show("fx");
    };
    window.addEventListener("xq-ui-test-show-pane", show);
    return () => window.removeEventListener("xq-ui-test-show-pane", show);
  }, [panes]);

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
      panes.show("data-change");
    },
    [services, panes],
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

  // The work area follows a connection in the background: on "connected" the tree's first
  // Browse answer is read and drawn before the panes beside it redraw. A connection that went
  // away is followed at once, so no pane offers a request the session can no longer take.
  const detailConnection = followingLoss(useDeferredValue(frame.connectionState), frame.connectionState);
  const detailEndpoint = useDeferredValue(frame.endpointUrl);
  // The panes not shown yet are made ahead once a connection is up and settled.
  const preparePanes = services !== null && connected && !frame.connectionBusy;
  const detail = useMemo(
    () => (
      <WorkbenchDetail
        store={store}
        services={services}
        client={client}
        activePane={frame.activePane}
        openToolPanes={frame.openToolPanes}
        connectionState={detailConnection}
        endpointUrl={detailEndpoint}
        graph={graph}
        events={events}
        shortcuts={shortcuts}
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
        preparePanes={preparePanes}
      />
    ),
    [
      preparePanes,
      store,
      services,
      client,
      frame.activePane,
      frame.openToolPanes,
      detailConnection,
      detailEndpoint,
      graph,
      events,
      shortcuts,
      namespaceCache,
      appSettings,
      shortcutColors,
      applySettings,
      mcpSettings,
      monitoring,
      createRequest,
      onCreateHandled,
      monitorNode,
      performance,
      layout,
      saveLayout,
    ],
  );

  // The title bar and the pane bar redraw only for what they show: their handlers keep their
  // identity, so a selection in the tree does not redraw the frame's controls with it.
  const titleHandlers = useStableHandlers({
    onBack: () => void flow?.move(-1),
    onForward: () => void flow?.move(1),
    onLocationCancel: () => locationField.cancel(),
    onLocationChange: (text: string) => locationField.change(text),
    onLocationCommit: (text: string) => locationField.commit(text),
    onProfileSelect: (entry: ConnectionProfileEntry) => {
      const profile = frame.connectionProfiles.find((candidate) => candidate.id === entry.id);
      if (profile) void flow?.chooseProfile(profile);
    },
    onReload: () => void services?.navigator.reload(),
    onConnectionSettings: () => flow?.openDialog(),
    onShowSettings: () => panes.openTool("settings"),
    onAppearanceChange: (appearance: AppearanceValue) => {
      if (client) settings.save(client, { appearance }).catch((error: unknown) => reportOperationError("Save preferences", error));
    },
    onToggleConnection: () => void flow?.toggleConnection(),
  });
  // The title bar follows the connection in the background: on "connected" the task that
  // sends the tree's first Browse and draws the tree does not redraw the bar's controls too.
  // Like the work area, it shows a lost connection at once.
  const liveConnection = useMemo(
    () => ({ state: frame.connectionState, busy: frame.connectionBusy, activity: frame.connectionActivity }),
    [frame.connectionState, frame.connectionBusy, frame.connectionActivity],
  );
  const deferredConnection = useDeferredValue(liveConnection);
  const titleConnection =
    deferredConnection.state === "connected" && liveConnection.state !== "connected" ? liveConnection : deferredConnection;
  const canGoBack = frame.locationHistory.index > 0;
  const canGoForward = frame.locationHistory.index < frame.locationHistory.entries.length - 1;
  const titleBar = useMemo(
    () => ({
      busy: titleConnection.busy,
      connectionActivity: titleConnection.activity,
      canGoBack,
      canGoForward,
      connectionState: titleConnection.state,
      connectionProfiles: profiles,
      connectionSecurity: frame.connectionSecurity,
      location: locationField.location,
      appearance: appSettings.appearance,
      selectedProfileId: frame.selectedConnectionProfileId,
      ...titleHandlers,
    }),
    [
      titleConnection,
      canGoBack,
      canGoForward,
      profiles,
      frame.connectionSecurity,
      locationField.location,
      appSettings.appearance,
      frame.selectedConnectionProfileId,
      titleHandlers,
    ],
  );
  const paneHandlers = useStableHandlers({
    onPaneChange: (pane: PaneValue) => panes.show(pane),
    onToolOpen: (tool: PaneValue) => panes.openTool(tool),
    onToolClose: (tool: PaneValue) => panes.closeTool(tool),
    onTreeResize: (delta: number) => panes.resizeTree(delta),
    onTreeReset: () => panes.resetTreeWidth(),
    onExportInformationModel: () => setExportOpen(true),
  });
  const tree = useMemo(
    () => (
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
    [store, services, treeFocus, namespaceColors, saveNamespaceColors, monitorNode],
  );
  const paneBar = useMemo(
    () => ({
      activePane: frame.activePane,
      connected,
      simulationRunning: frame.simulationRunning,
      tree,
      treeVisible: showsTree(frame.activePane),
      treeWidth: frame.treeWidth,
      detail,
      openToolPanes: frame.openToolPanes,
      ...paneHandlers,
    }),
    [frame.activePane, connected, frame.simulationRunning, tree, frame.treeWidth, detail, frame.openToolPanes, paneHandlers],
  );

  return (
    <NamespaceArrayProvider cache={namespaceCache} enabled={connected}>
      <MainFrame note={frame.note} titleBar={titleBar} panes={paneBar} />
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
          retryReason={frame.connectionState === "reconnecting" ? frame.connectionRetryReason : ""}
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
      {prompt ? (
        // A boundary of its own: a connection dialog open beneath stays while the prompt's
        // chunk comes in on its first showing.
        <Suspense fallback={null}>
          <PasswordPrompt request={prompt.request} onAnswer={prompt.answer} />
        </Suspense>
      ) : null}
      {firstStart && client ? <StartupFlow bridge={client} /> : null}
      </Suspense>
    </NamespaceArrayProvider>
  );
}

/** The value of an earlier render while the new one holds the same JSON content. */
function useSameContent<T>(value: T): T {
  const last = useRef<{ value: T; text: string } | null>(null);
  const text = JSON.stringify(value) ?? "";
  if (!last.current || last.current.text !== text) last.current = { value, text };
  return last.current.value;
}

