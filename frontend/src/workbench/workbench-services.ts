// Creates the main window's controllers once per bridge client and wires the native
// notifications and the store into them. Everything made here is undone by `dispose`.
import type { BridgeClient } from "../bridge/client";
import { holdsDataChangesOnly, type BridgeNotification } from "../bridge/messages";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { isUnsentWrite } from "../attributes/attribute-dialog-model";
import { afterNextPaint } from "../shared/event-loop";
import { ConnectionNamespaces, readServerNamespaces, type NamespaceMove } from "../shared/namespace-move";
import { onceLoader } from "../shared/on-demand";
import type { ConnectionController, ConnectionFlow, DialogRequest, PasswordAnswer, PasswordRequest } from "../connection";
import type { EventItemsController } from "../events";
import type { GraphWorkspace } from "../graph";
import type { ApplicationSettings, ApplicationSettingsPatch, ConnectionWorkspace, MainViewSnapshot, NamespaceColor, WorkspaceEvents } from "../settings";
import { defaultConnectionSecurity } from "../shared/connection-security";
import { dismissOperationFeedback, reportOperationError, showOperationFeedback } from "../shared/operation-feedback";
import { AddressSpaceNavigator } from "./address-navigator";
import { initialLocation, objectsFolderId, treePath } from "../shared/location";
import type { MonitoredItemSettings, MonitoringController, MonitoringView, ShortcutRow, ShortcutStore } from "../monitoring";
import { PaneActions } from "./pane-actions";
import type { StateUpdate } from "./store";
import { nodeSelectionServices } from "./node-services";
import { SelectionLoader } from "./selection-loader";
import {
  actionAnswerToken,
  answerKeeper,
  dataChangeActionOutcome,
  dataChangeContent,
  dataChangeListKeeper,
  monitoredNodeIdsKeeper,
  monitoringActionTarget,
  releasedAnswerTokens,
  revisionStamp,
  runDataChangeAction,
  runShortcutsAction,
  shortcutsContent,
  shortcutsPublisher,
  simulationContent,
  valuesRequestToken,
  workspacePublisher,
  dataChangeForNode,
  type DataChangeActionOutcome,
  type KeptAnswer,
} from "./workspace-sync";
import {
  answeringServer,
  findTreeNode,
  serverSilenceOf,
  sliceWriter,
  type SliceState,
  type WorkbenchState,
  type WorkbenchStore,
} from "./workbench-state";

// Two frames drawn and a task after them: what is asked for then no longer lands in the frames
// that first show the window.
function afterFirstFrames(): Promise<void> {
  return afterNextPaint().then(afterNextPaint);
}

// How long a store write waits for a frame to be drawn before the windows' copies are told anyway.
const publishUnpaintedMs = 100;

export interface SettingsAccess {
  current(): ApplicationSettings;
  subscribe(listener: () => void): () => void;
  save(client: BridgeClient, patch: ApplicationSettingsPatch): Promise<void>;
}

export interface WorkbenchUi {
  openDialog(request: DialogRequest): void;
  closeDialog(): void;
  askPassword(request: PasswordRequest): Promise<PasswordAnswer | undefined>;
  closeNodeDialogs(): void;
  focusTree(): void;
}

/** The namespace colours of the active connection's workspace, where the tree saves them. */
export interface NamespaceColorSource {
  snapshot(): readonly unknown[];
  subscribe(listener: () => void): () => void;
  update(colors: readonly unknown[]): Promise<void>;
}

type ConnectionFeature = typeof import("../connection");
type EventItemSettings = Parameters<EventItemsController["save"]>[0];
type ConnectionControllerBridge = ConstructorParameters<ConnectionFeature["ConnectionController"]>[0];
type MonitoringFeature = typeof import("../monitoring");

/** The connection feature's flow and controller of one main window, made when its module is in. */
export interface ConnectionParts {
  flow: ConnectionFlow;
  controller: ConnectionController;
}

/** The monitoring feature's controllers of one main window, made when its module is in. */
export interface MonitoringParts {
  monitoring: MonitoringController;
  shortcuts: ShortcutStore;
}

const noShortcuts: readonly ShortcutRow[] = [];

// The tree's first Browse after a connection has been answered, one way or the other.
function objectsSettled(state: WorkbenchState): boolean {
  const objects = findTreeNode(state.addressSpaceRoot, objectsFolderId);
  return !objects || (!objects.loading && (objects.loaded === true || objects.error !== undefined));
}

export class WorkbenchServices {
  // Undefined until the monitoring module is in (`loadMonitoring`); a connection waits for it.
  monitoring: MonitoringController | undefined;
  shortcuts: ShortcutStore | undefined;
  readonly loadMonitoring: () => Promise<MonitoringParts>;
  readonly navigator: AddressSpaceNavigator;
  readonly ready: Promise<void>;
  readonly selection: SelectionLoader;
  // Undefined until the connection module is in (`loadConnection`); until then the page keeps
  // what the user types into the location field, and the notifications for the flow wait.
  flow: ConnectionFlow | undefined;
  readonly loadConnection: () => Promise<ConnectionParts>;
  readonly panes: PaneActions;
  private controller: ConnectionController | undefined;
  private workspace: ConnectionWorkspace | undefined;
  graph: GraphWorkspace | undefined;
  events: EventItemsController | undefined;
  private readonly undo: (() => void)[] = [];
  private widthTimer: number | undefined;
  // A connection coming up shows its tree first: the selection's reads, and the Explore pane's
  // redraw for their answers, wait until the Objects folder's children are drawn.
  private selectionWaits: "no" | "tree" | "paint" = "no";
  // The connection's own note ("Connected") waits for the tree as well: the first note of a
  // window adds its style rules to the page, which then restyles all of it in the frame that
  // would otherwise draw the tree.
  private heldNote: { readonly show: () => void; readonly tone: "success" | "error" } | undefined;
  // So does the connection dialog's closing: its teardown, and the restyle of the page without
  // it, would otherwise come before the frame that draws the tree.
  private heldClose: (() => void) | undefined;
  // The "Connected" note of the connection now up: it goes with the connection, so that it
  // never stands beside the note that the connection was lost.
  private connectedNote: number | undefined;
  private savedWidth: number;
  private disposed = false;
  // Counts the connections coming up and going: what a connection's coming up left for the
  // next frame is dropped once it has gone again.
  private linkGeneration = 0;
  // The namespaces of the last connection, which the tree, the location and the graph's cards
  // kept from it were written against.
  private readonly connectionNamespaces = new ConnectionNamespaces();
  private publish: (force?: boolean) => void = () => undefined;
  private readonly moveListeners = new Set<(move: NamespaceMove) => void>();

  constructor(
    readonly client: BridgeClient,
    readonly store: WorkbenchStore,
    private readonly settings: SettingsAccess,
    ui: WorkbenchUi,
    page: Window = window,
  ) {
    this.savedWidth = store.get().treeWidth;
    const read = store.get;
    // Each controller writes its own slice of the state only.
    const treeSlice = sliceWriter(store, "tree");
    this.panes = new PaneActions(store);
    this.loadMonitoring = onceLoader(() => import("../monitoring").then((feature) => this.attachMonitoring(feature)));
    this.navigator = new AddressSpaceNavigator({
      client,
      read,
      write: (update) => treeSlice(update as StateUpdate<SliceState<"tree">>),
      // The tree follows a connection, which the flow made: it is in by then.
      showLocation: (location, mode) => this.flow?.showLocation(location, mode),
      report: reportOperationError,
    });
    this.selection = new SelectionLoader(
      nodeSelectionServices(client),
      read,
      (update) => treeSlice(update as StateUpdate<SliceState<"tree">>),
      () => showOperationFeedback("Attribute updated", undefined, "success"),
      (nodeId, message) =>
        isUnsentWrite(message)
          ? showOperationFeedback("Write failed", `${nodeId}: ${message}`, "error")
          : showOperationFeedback("Write not confirmed", `${nodeId}: ${message} Read it again once connected.`, "error"),
    );
    // The flow owns the location field from the first frame, so its module is asked for at
    // once; a connection needs the monitoring controllers as well (see attachConnection).
    this.loadConnection = onceLoader(() =>
      Promise.all([import("../connection"), this.loadMonitoring()]).then(([feature]) => this.attachConnection(feature, ui)),
    );

    this.undo.push(client.subscribeNotificationBatches((batch) => this.batch(batch)));
    this.undo.push(client.subscribeNotifications((notification) => this.notification(notification)));
    this.undo.push(this.wireStore(page));
    this.undo.push(this.wireWorkspaces(page));
    this.undo.push(
      settings.subscribe(() => {
        const width = settings.current().layout.treeWidth;
        if (typeof width === "number" && width !== store.get().treeWidth) {
          this.savedWidth = width;
          this.panes.treeWidthSaved(width);
        }
      }),
    );

    client.sendCommand("getSimulationState", {}).catch((error: unknown) => {
      // A client disposed with the window rejects what is still pending; nobody is left to tell.
      if (!this.disposed) reportOperationError("Read simulation server state", error);
    });
    // The collaborators from other features arrive on demand; `ready` settles once each has
    // been attached or found missing.
    this.ready = Promise.all([
      this.loadConnection(),
      this.loadMonitoring(),
      // The graph's workspace waits for a connection, and its module is the largest the
      // workbench asks for at mount: asked for once the first screen and the frame after it
      // have been drawn, its parse no longer holds back the window's first paint.
      afterFirstFrames().then(() => import("../graph")).then(({ GraphWorkspace }) => {
        if (this.disposed) return;
        this.graph = new GraphWorkspace(client);
        if (store.get().connectionState === "connected") this.graph.beginConnection();
      }),
      this.attachEvents(page).then((events) => events && this.attachWorkspace(events)),
    ]).then(
      () => undefined,
      (error: unknown) => {
        if (!this.disposed) reportOperationError("Connection workspace", error);
      },
    );
  }

  // A connection needs the monitoring controllers: they hear its notifications from the start.
  private attachConnection(feature: ConnectionFeature, ui: WorkbenchUi): ConnectionParts {
    if (this.flow && this.controller) return { flow: this.flow, controller: this.controller };
    if (this.disposed) throw new Error("The main window was closed");
    const read = this.store.get;
    const controller = new feature.ConnectionController(
      // The controller reads only the answer's status members of what the client hands it.
      this.client as ConnectionControllerBridge,
      () => {
        const state = read();
        return {
          state: state.connectionState,
          busy: state.connectionBusy,
          activity: state.connectionActivity,
          endpointUrl: state.endpointUrl,
          profiles: state.connectionProfiles,
          selectedProfileId: state.selectedConnectionProfileId,
          security: state.connectionSecurity,
          password: "",
        };
      },
      (partial) => {
        const update: Parameters<ConnectionFlow["controllerChanged"]>[0] = {};
        if ("state" in partial) update.connectionState = partial.state as WorkbenchState["connectionState"];
        if ("busy" in partial) update.connectionBusy = Boolean(partial.busy);
        if ("activity" in partial) update.connectionActivity = partial.activity;
        if ("endpointUrl" in partial) update.endpointUrl = String(partial.endpointUrl);
        flow.controllerChanged(update);
      },
    );
    const flow: ConnectionFlow = new feature.ConnectionFlow(
      { read, write: sliceWriter(this.store, "connection") },
      {
        controller: () => controller,
        loadController: async () => controller,
        isPasswordError: (error) =>
          error instanceof feature.CredentialError || (error instanceof Error && error.name === "CredentialError"),
        defaultSecurity: defaultConnectionSecurity,
        askPassword: (request) => ui.askPassword(request),
        openDialog: (request) => {
          this.heldClose = undefined;
          ui.openDialog(request);
        },
        // Only the close on "connected" waits for the tree; the user's own close is at once.
        closeDialog: (connected) => {
          if (connected && this.selectionWaits !== "no") this.heldClose = () => ui.closeDialog();
          else {
            this.heldClose = undefined;
            ui.closeDialog();
          }
        },
        navigate: (path, mode) => this.navigator.navigateBrowsePath(path, mode),
        resetTree: (sync, reopen) => this.navigator.reset(sync, reopen),
        selectedNodeId: () => read().selectedNodeId,
        suspendWorkspace: () => this.suspendWorkspace(),
        connected: (profile, endpoint, pending) => {
          // The lists kept through the loss are emptied, and the workspace's items asked for
          // again, once the frame that shows the connection back is drawn: that frame redraws
          // the title bar, the status bar and every pane for the new state, and the emptied
          // grids' layout no longer comes on top of it. Until then the lists take no change,
          // as while a restore runs.
          const link = ++this.linkGeneration;
          this.monitoring?.awaitRestore();
          void afterNextPaint().then(() => {
            if (this.disposed || link !== this.linkGeneration) return;
            this.monitoring?.awaitRestore(false);
            if (this.store.get().connectionState !== "connected") return;
            this.monitoring?.dropKeptLists();
            if (profile && this.workspace) {
              this.workspace
                .restore(profile, this.savedColors())
                .catch((error: unknown) => reportOperationError("Connection workspace", error));
            } else {
              this.shortcuts?.connection(true, endpoint);
            }
          });
          // Taking the focus lays the page out; asked for in this task, that layout of the
          // whole page after the connection's changes (the banner gone, the stale marks gone)
          // comes before the frame is drawn, and is done again for the writes that follow.
          void afterNextPaint().then(() => {
            if (!this.disposed) ui.focusTree();
          });
          const moved = this.connectionNamespaces.connected(endpoint, readServerNamespaces(this.client));
          void moved.then((move) => {
            if (!move) return;
            // What is kept in memory follows the namespaces just read even when this connection
            // went meanwhile: the next one is compared with them. The history moves before the
            // tree's location is written into it under the new indexes.
            this.flow?.namespacesMoved(endpoint, move);
            for (const listener of this.moveListeners) listener(move);
            if (link === this.linkGeneration) this.graph?.namespacesMoved();
          });
          void this.navigator.initializeConnectedLocation(pending.browsePath, pending.historyMode, moved).finally(() => this.treeShown());
        },
        connectionLost: (retrying) => {
          this.linkGeneration += 1;
          ui.closeNodeDialogs();
          // While retrying, the lists stay in view (marked not live) until the connection is back.
          this.monitoring?.reset(retrying);
          this.selection.resetReferenceTypeNames();
        },
        report: reportOperationError,
        feedback: (title, message, tone) => {
          // A failed save of the profile is an error the user still has to read after the
          // connection went; only the success note goes with it.
          const show = () => {
            const id = showOperationFeedback(title, message, tone);
            if (tone === "success") this.connectedNote = id;
          };
          if (this.selectionWaits === "no") show();
          else this.heldNote = { show, tone };
        },
      },
    );
    this.controller = controller;
    this.flow = flow;
    // A page re-renders on store writes; this one hands the flow to the title bar.
    this.store.set({});
    return { flow, controller };
  }

  /** Runs `work` at once when the flow is in, else once it is, in the order asked. */
  private withFlow(action: string, work: (flow: ConnectionFlow) => void): void {
    if (this.flow) {
      work(this.flow);
      return;
    }
    this.loadConnection().then(
      ({ flow }) => {
        if (!this.disposed) work(flow);
      },
      (error: unknown) => {
        if (!this.disposed) reportOperationError(action, error);
      },
    );
  }

  async loadProfiles(initial: boolean): Promise<void> {
    const { listConnectionProfiles } = await import("../settings");
    const [result, { flow }] = await Promise.all([listConnectionProfiles(this.client), this.loadConnection()]);
    flow.profilesLoaded(result, initial, initialLocation);
  }

  /** A saved connection removed by the user: its workspace is no longer saved. */
  profileRemoved(profileId: string): void {
    this.workspace?.forget(profileId);
  }

  private suspendWorkspace(): void {
    if (this.workspace) this.workspace.suspend();
    else this.shortcuts?.connection(false, this.store.get().endpointUrl);
  }

  private attachMonitoring(feature: MonitoringFeature): MonitoringParts {
    if (this.monitoring && this.shortcuts) return { monitoring: this.monitoring, shortcuts: this.shortcuts };
    if (this.disposed) throw new Error("The main window was closed");
    const read = this.store.get;
    const monitoringSlice = sliceWriter(this.store, "monitoring");
    const monitoring = new feature.MonitoringController(feature.bridgeMonitoringRequests(this.client), read, (update) =>
      monitoringSlice(update as StateUpdate<SliceState<"monitoring">>),
    );
    const shortcuts = new feature.ShortcutStore({
      monitoring: {
        snapshot: () => {
          const state = read();
          return { connected: state.connectionState === "connected", busy: state.monitoringBusy, items: state.dataChanges };
        },
        add: (settings) => monitoring.addDataChange(settings),
      },
      reportError: (error) => reportOperationError("Node shortcuts", error),
      createTrend: feature.createTrendBuffer,
    });
    this.monitoring = monitoring;
    this.shortcuts = shortcuts;
    this.undo.push(shortcuts.subscribe(() => this.publish()), () => shortcuts.dispose());
    // A connection that came up without the page (none of its own lists yet) still shows the
    // shortcuts live.
    const state = read();
    if (state.connectionState === "connected" && !this.workspace) shortcuts.connection(true, state.endpointUrl);
    // A page re-renders on store writes; this one hands the new controllers to the panes.
    this.store.set({});
    return { monitoring, shortcuts };
  }

  /** Runs `work` at once when the monitoring controllers are in, else once they are. */
  /** `failed`: who reports a failure to load the monitoring, instead of a note here. */
  private withMonitoring(action: string, work: (parts: MonitoringParts) => void, failed?: (error: unknown) => void): void {
    if (this.monitoring && this.shortcuts) {
      work({ monitoring: this.monitoring, shortcuts: this.shortcuts });
      return;
    }
    this.loadMonitoring().then(
      (parts) => {
        if (!this.disposed) work(parts);
      },
      (error: unknown) => (failed ? failed(error) : reportOperationError(action, error)),
    );
  }

  // Until the connection feature's workspace has loaded, the colours come from the settings.
  namespaceColors(): NamespaceColorSource | undefined {
    const workspace = this.workspace;
    if (!workspace) return undefined;
    return {
      snapshot: () => workspace.snapshot(),
      subscribe: (listener) => workspace.subscribe(listener),
      update: (colors) => workspace.updateColors(colors as NamespaceColor[]),
    };
  }

  private savedColors(): NamespaceColor[] {
    const colors = this.settings.current().layout.namespaceColors;
    return Array.isArray(colors) ? colors : [];
  }

  // The workspace saves the active profile's monitors and shortcuts; until its module is in,
  // the shortcuts simply follow the connection.
  private async attachWorkspace(events: EventItemsController): Promise<void> {
    const [{ ConnectionWorkspace }, { monitoring, shortcuts }] = await Promise.all([import("../settings"), this.loadMonitoring()]);
    if (this.disposed) return;
    const store = this.store;
    const workspace = new ConnectionWorkspace(
      this.client,
      { snapshot: () => store.get() as WorkbenchState & MainViewSnapshot, update: (patch: Record<string, unknown>) => monitoring.restored(patch as Partial<MonitoringView>) },
      {
        addSubscription: (settings: unknown) => monitoring.addSubscription(settings),
        addDataChanges: (list: readonly MonitoredItemSettings[]) => monitoring.addDataChanges(list),
      },
      // The saved workspace keeps event items as plain records: what it stores of them came from
      // the events feature, and what it restores goes back there.
      {
        connection: (connected, subscriptions) => events.connection(connected, subscriptions as readonly { resource: number }[]),
        save: (settings, subscription) => events.save(settings as unknown as EventItemSettings, subscription as number),
        getSnapshot: () => events.getSnapshot() as unknown as ReturnType<WorkspaceEvents["getSnapshot"]>,
      },
      {
        connection: (connected: boolean, endpoint: string) => shortcuts.connection(connected, endpoint),
        replace: (rows: readonly ShortcutRow[]) => shortcuts.replace(rows),
        snapshot: () => shortcuts.snapshot().rows,
      },
      (error: unknown) => reportOperationError("Connection workspace", error),
    );
    this.workspace = workspace;
    const changed = () => workspace.changed();
    this.undo.push(store.subscribe(changed), shortcuts.subscribe(changed), events.subscribe(changed));
  }

  // One events controller per main window: told every change of the connection and of the
  // subscription list, and linked to the Event History window when the page has its bridge.
  private async attachEvents(page: Window): Promise<EventItemsController | undefined> {
    const { EventItemsController, attachEventHistoryPublisher } = await import("../events");
    if (this.disposed) return undefined;
    const events = new EventItemsController(this.client);
    this.events = events;
    const tell = () => {
      const state = this.store.get();
      events.connection(state.connectionState === "connected", state.subscriptions);
    };
    let last = this.store.get();
    tell();
    this.undo.push(
      this.store.subscribe(() => {
        const state = this.store.get();
        if (state.connectionState !== last.connectionState || state.subscriptions !== last.subscriptions) tell();
        last = state;
      }),
    );
    const workspace = page.xqEventWorkspace;
    if (workspace) {
      {
        const link = attachEventHistoryPublisher(workspace, events, () => this.settings.current().appearance);
        let appearance = this.settings.current().appearance;
        this.undo.push(
          this.settings.subscribe(() => {
            if (this.settings.current().appearance === appearance) return;
            appearance = this.settings.current().appearance;
            link.refresh();
          }),
          () => link.dispose(),
        );
      }
    }
    // A page re-renders on store writes; this one hands the new controller to the pane.
    this.store.set({});
    return events;
  }

  private batch(batch: readonly BridgeNotification[]): void {
    if (!holdsDataChangesOnly(batch) && batch.some((entry) => entry.type === "clientState" && entry.state !== "connected")) {
      this.suspendWorkspace();
    }
    this.shortcuts?.recordTrends(batch);
    this.monitoring?.applyNotificationBatch(batch);
    this.events?.notifications(batch);
  }

  private notification(notification: BridgeNotification): void {
    switch (notification.type) {
      case "log":
      case "dataChange":
        return;
      case "simulationState":
        this.withFlow("Simulation server", (flow) => flow.simulationState(notification));
        return;
      case "clientState":
        this.withFlow("Connection", (flow) => {
          const before = this.store.get();
          const lost = notification.state === "reconnecting" && (before.connectionState === "connected" || before.connectionLost);
          flow.linkChanged(lost, notification.state === "connected" ? undefined : answeringServer);
          flow.clientState(notification);
        });
        return;
      case "connectionInfo":
        this.withFlow("Connection", (flow) =>
          flow.connectionInfo(notification.secureChannel, notification.session, serverSilenceOf(notification)),
        );
        return;
      case "connectionProfiles":
        void import("../settings")
          .then(async ({ mergeConnectionProfiles, listConnectionProfiles }) => {
            // The workspaces the page holds already come by their digest; a page that holds
            // another (changed by a second instance) or none asks for the whole list.
            const parsed =
              mergeConnectionProfiles(notification, this.store.get().connectionProfiles) ??
              (await listConnectionProfiles(this.client));
            this.withFlow("Update connection history", (flow) =>
              flow.profilesChanged(parsed.profiles, notification.preserveSelection ? undefined : parsed.lastSelectedProfileId),
            );
          })
          .catch((error: unknown) => reportOperationError("Update connection history", error));
        return;
      default:
        this.monitoring?.applyNotification(notification);
    }
  }

  private wireStore(page: Window): () => void {
    let last = this.store.get();
    return this.store.subscribe(() => {
      const state = this.store.get();
      const previous = last;
      last = state;
      this.shortcuts?.monitoringChanged();
      if (state.connectionState === "connected" && previous.connectionState !== "connected") this.selectionWaits = "tree";
      if (state.connectionState !== "connected" || objectsSettled(state)) this.treeShown();
      if (
        this.selectionWaits === "no" &&
        (state.selectedNodeId !== previous.selectedNodeId ||
          state.connectionState !== previous.connectionState ||
          state.addressSpaceRoot !== previous.addressSpaceRoot)
      ) {
        this.selection.selectionChanged();
      }
      if (state.selectedReferences !== previous.selectedReferences) void this.selection.referencesChanged();
      if (state.treeWidth !== previous.treeWidth) this.scheduleWidthSave(page);
      if (state.connectionState !== previous.connectionState) {
        if (state.connectionState === "connected") this.graph?.beginConnection();
        else {
          this.graph?.endConnection(state.connectionState === "reconnecting" && state.connectionLost);
          this.dropConnectedNote();
        }
      }
    });
  }

  private dropConnectedNote(): void {
    if (this.heldNote?.tone === "success") this.heldNote = undefined;
    if (this.connectedNote !== undefined) dismissOperationFeedback(this.connectedNote);
    this.connectedNote = undefined;
  }

  // The tree's first answer after a connection is in (or will not come): once it is drawn,
  // the selection's reads go out.
  private treeShown(): void {
    if (this.selectionWaits !== "tree") return;
    this.selectionWaits = "paint";
    void afterNextPaint().then(() => {
      const close = this.heldClose;
      const note = this.heldNote;
      this.heldClose = undefined;
      this.heldNote = undefined;
      if (!this.disposed) {
        close?.();
        note?.show();
      }
      if (this.selectionWaits !== "paint") return;
      this.selectionWaits = "no";
      this.selection.selectionChanged();
    });
  }

  private scheduleWidthSave(page: Window): void {
    if (this.widthTimer !== undefined) page.clearTimeout(this.widthTimer);
    this.widthTimer = page.setTimeout(() => {
      this.widthTimer = undefined;
      const width = Math.round(this.store.get().treeWidth);
      if (width === this.savedWidth) return;
      this.savedWidth = width;
      this.settings.save(this.client, { layout: { treeWidth: width } }).catch((error: unknown) => reportOperationError("Save layout", error));
    }, 200);
  }

  showDataChange(nodeId: string, monitoredItem?: number): void {
    const state = this.store.get();
    if (state.connectionState !== "connected") return;
    const item = dataChangeForNode(state.dataChanges, nodeId, [monitoredItem ?? state.selectedDataChange]);
    if (item) this.monitoring?.showDataChange(item);
    this.panes.show("data-change");
    (window as { xqWindow?: { postMessage(message: unknown): void } }).xqWindow?.postMessage("focus-main");
  }

  /**
   * Tells `listener` how the node ids kept from the last connection are written now, each time
   * its server came back with its namespaces moved.
   */
  onNamespacesMoved(listener: (move: NamespaceMove) => void): () => void {
    this.moveListeners.add(listener);
    return () => this.moveListeners.delete(listener);
  }

  /** A drag out of the tree started with that node, or ended (undefined). */
  nodeDragged(node: WorkbenchState["draggedNode"]): void {
    if (node !== this.store.get().draggedNode) sliceWriter(this.store, "tree")({ draggedNode: node });
  }

  private wireWorkspaces(page: Window): () => void {
    const dataChange = page.xqWorkspace;
    const shortcutsBridge = page.xqShortcutsWorkspace;
    const simulation = page.xqSimulationWorkspace;
    const publishDataChange = workspacePublisher(dataChange, revisionStamp());
    const publishedItems = dataChangeListKeeper();
    const monitoredOf = monitoredNodeIdsKeeper();
    const shortcutsOut = shortcutsPublisher(shortcutsBridge);
    const publishSimulation = workspacePublisher(simulation);
    const shortcutRows = () => this.shortcuts?.snapshot().rows ?? noShortcuts;
    const publish = (force = false) => {
      const state = this.store.get();
      const items = publishedItems(state.dataChanges, force);
      publishDataChange(dataChangeContent(state, this.settings.current().appearance, items), force);
      shortcutsOut.publish(shortcutsContent(state, shortcutRows(), this.settings.current().layout.namespaceColors ?? {}, monitoredOf(items)), force);
      publishSimulation(simulationContent(state), force);
    };
    this.publish = publish;
    // An action the Data Change window waits for is answered to it with the state, and that
    // window reports a refusal where the user made the change; any other is reported here, and
    // so is the refusal of one the window stopped waiting for when it closed.
    const answers = answerKeeper();
    const tell = ({ action, outcome }: KeptAnswer) => {
      if (outcome.error !== undefined) reportOperationError(action, outcome.error);
    };
    const answer = (action: string, outcome: DataChangeActionOutcome) => {
      if (this.disposed) return;
      if (answers.answered(action, outcome)) return tell({ action, outcome });
      const state = this.store.get();
      publishDataChange(dataChangeContent(state, this.settings.current().appearance, publishedItems(state.dataChanges, true)), true, {
        answered: outcome,
      });
    };
    const report = (action: string, work: Promise<unknown>, token?: string) => {
      if (token === undefined) work.catch((error: unknown) => reportOperationError(action, error));
      else void dataChangeActionOutcome(token, work).then((outcome) => answer(action, outcome));
    };
    // The windows' copies follow the store's writes once the frame they belong to has been
    // drawn, all of that frame's writes in one publication: a connection coming back, which
    // empties the lists a moment after it is marked, and a restore's rows listed frame by frame
    // are each written out to the windows once, outside the frame that draws them. A window
    // that draws no frames (minimised, while the user works in a detached one) publishes
    // after a short wait instead.
    let publishing = false;
    const publishAfterPaint = () => {
      if (publishing) return;
      publishing = true;
      let done = false;
      const run = () => {
        if (done) return;
        done = true;
        publishing = false;
        clearTimeout(unpainted);
        if (!this.disposed) publish();
      };
      const unpainted = setTimeout(run, publishUnpaintedMs);
      void afterNextPaint().then(run);
    };
    const undo = [this.store.subscribe(publishAfterPaint), this.settings.subscribe(publishAfterPaint)];
    if (dataChange) {
      undo.push(
        dataChange.onAction((action) => {
          // The window opened or shows again: the state it keeps natively has the values of
          // the last change of the items, so it is sent the current ones.
          const token = valuesRequestToken(action);
          if (token !== undefined) {
            const state = this.store.get();
            publishDataChange(dataChangeContent(state, this.settings.current().appearance, publishedItems(state.dataChanges, true)), true, {
              answers: token,
            });
            return;
          }
          const released = releasedAnswerTokens(action);
          if (released !== undefined) {
            answers.release(released).forEach(tell);
            return;
          }
          const answered = actionAnswerToken(action);
          const title = (action as { type?: unknown } | null)?.type === "modifyDataChange" ? "Modify monitored item" : "Add monitored item";
          this.withMonitoring(
            "Data changes",
            ({ monitoring }) => void runDataChangeAction(action, monitoringActionTarget(monitoring, report)),
            answered === undefined
              ? undefined
              : (error) => void dataChangeActionOutcome(answered, Promise.reject(error)).then((outcome) => answer(title, outcome)),
          );
        }),
      );
    }
    if (shortcutsBridge) {
      undo.push(
        shortcutsBridge.onAction((action) =>
          this.withMonitoring("Node shortcuts", ({ shortcuts }) =>
            void runShortcutsAction(action, this.store.get(), shortcuts.snapshot().rows, {
              publishTrend: (nodeId) => {
                const row = shortcuts.snapshot().rows.find((entry) => entry.nodeId === nodeId);
                shortcutsOut.publishTrend(this.store.get().endpointUrl, { nodeId, resource: row?.monitoredItem, history: shortcuts.trend(nodeId) ?? [] });
              },
              remove: (nodeId) => shortcuts.remove(nodeId),
              add: (node) => shortcuts.add(node),
              select: (nodeId) => void this.navigator.navigateToReference({ nodeId }),
              showDataChange: (nodeId) => {
                const row = shortcuts.snapshot().rows.find((entry) => entry.nodeId === nodeId);
                this.showDataChange(nodeId, row?.monitoredItem);
              },
            }),
          ),
        ),
      );
    }
    publish(true);
    return () => undo.forEach((step) => step());
  }

  /** Pins a node; a Method under an Object remembers that Object to be called on. */
  addShortcut(node: { nodeId: string; browseName: string; displayName: string; nodeClass: number }): void {
    const path = treePath(this.store.get().addressSpaceRoot, node.nodeId) as WorkbenchState["addressSpaceRoot"][] | undefined;
    const parent = path && path.length > 1 ? path[path.length - 2] : undefined;
    const objectId = parent && parent.nodeClass === 1 ? parent.nodeId : undefined;
    this.withMonitoring("Node shortcuts", ({ shortcuts }) =>
      shortcuts.add(
        { nodeId: node.nodeId, browseName: node.browseName, displayName: node.displayName || node.browseName, nodeClass: node.nodeClass },
        objectId,
      ),
    );
  }

  selectedTreeNode() {
    const state = this.store.get();
    return findTreeNode(state.addressSpaceRoot, state.selectedNodeId) ?? state.addressSpaceRoot;
  }

  dispose(): void {
    this.disposed = true;
    this.workspace?.suspend();
    if (this.widthTimer !== undefined) window.clearTimeout(this.widthTimer);
    for (const step of this.undo.splice(0)) step();
  }
}

export type WorkspaceBridges = Pick<Window, "xqWorkspace" | "xqShortcutsWorkspace" | "xqSimulationWorkspace">;
export type { XqWorkspaceBridge };
