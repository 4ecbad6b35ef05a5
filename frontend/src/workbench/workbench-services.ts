// Creates the main window's controllers once per bridge client and wires the native
// notifications and the store into them. Everything made here is undone by `dispose`.
import type { BridgeClient } from "../bridge/client";
import type { BridgeNotification } from "../bridge/messages";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import type { ConnectionProfile } from "../settings";
import { defaultConnectionSecurity, type ConnectionSecurity } from "../shared/connection-security";
import { reportOperationError, showOperationFeedback } from "../shared/operation-feedback";
import { AddressSpaceNavigator } from "./address-navigator";
import { initialLocation, treePath } from "./location";
import { ConnectionFlow, type FlowController, type DialogRequest, type PasswordAnswer, type PasswordRequest } from "./connection-flow";
import { findExport, requireExport } from "./feature-modules";
import { MonitoringController, type DataChangeSettings, type MonitoringRequests } from "./monitoring-controller";
import { nodeSelectionServices } from "./node-services";
import { SelectionLoader } from "./selection-loader";
import { ShortcutStore, type ShortcutRow, type TrendBuffer } from "./shortcut-store";
import {
  dataChangeContent,
  monitoringActionTarget,
  revisionStamp,
  runDataChangeAction,
  runShortcutsAction,
  shortcutsContent,
  simulationContent,
  workspacePublisher,
  dataChangeForNode,
} from "./workspace-sync";
import {
  findTreeNode,
  type WorkbenchState,
  type WorkbenchStore,
} from "./workbench-state";

export interface SettingsAccess {
  current(): { appearance: string; historyLimit: number; layout: { treeWidth?: number; [member: string]: unknown } };
  subscribe(listener: () => void): () => void;
  save(client: BridgeClient, patch: Record<string, unknown>): Promise<unknown>;
}

export interface WorkbenchUi {
  openDialog(request: DialogRequest): void;
  closeDialog(): void;
  askPassword(request: PasswordRequest): Promise<PasswordAnswer | undefined>;
  closeNodeDialogs(): void;
  focusTree(): void;
}

type ControllerConstructor = new (
  client: BridgeClient,
  current: () => unknown,
  update: (partial: Record<string, unknown>) => void,
) => FlowController;

interface GraphWorkspaceLike {
  beginConnection(): void;
  endConnection(): void;
}

interface ConnectionWorkspaceLike {
  restore(profile: ConnectionProfile, colors: readonly unknown[]): Promise<void>;
  suspend(): void;
  changed(): void;
  snapshot?(): readonly unknown[];
  subscribe?(listener: () => void): () => void;
  updateColors?(colors: readonly unknown[]): Promise<void>;
}

/** The namespace colours of the active connection's workspace, where the tree saves them. */
export interface NamespaceColorSource {
  snapshot(): readonly unknown[];
  subscribe(listener: () => void): () => void;
  update(colors: readonly unknown[]): Promise<void>;
}

type ConnectionWorkspaceConstructor = new (...parts: unknown[]) => ConnectionWorkspaceLike;

type ProfileList = { lastSelectedProfileId: string; profiles: ConnectionProfile[] };

// The events feature's controller and its link to the detached Event History window.
interface EventsControllerLike {
  connection(connected: boolean, subscriptions: readonly { resource: number }[]): void;
  notifications(batch: readonly BridgeNotification[]): void;
  save(settings: Record<string, unknown>, subscription: unknown): Promise<unknown>;
  getSnapshot(): { items: readonly { settings: Record<string, unknown>; subscription: unknown }[]; busy: boolean };
  subscribe(listener: () => void): () => void;
}

type EventHistoryLink = { refresh(): void; dispose(): void };

const passwordErrorNames = new Set(["CredentialError", "ConnectionPasswordError"]);

// Kept small on purpose: the trend module replaces it when it is part of the build.
function numericTrend(): TrendBuffer {
  const points: { time: number; value: number }[] = [];
  return {
    add(time, value) {
      const raw = typeof value === "object" && value !== null ? (value as { value?: unknown; Value?: unknown }).value ?? (value as { Value?: unknown }).Value : value;
      const number = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw) : NaN;
      if (!Number.isFinite(number)) return false;
      points.push({ time, value: number });
      if (points.length > 600) points.shift();
      return true;
    },
    snapshot: () => points.slice(),
  };
}

function monitoringRequests(client: BridgeClient): MonitoringRequests {
  const call =
    (name: string) =>
    async (...args: unknown[]) => {
      const request = await requireExport<(...parameters: unknown[]) => Promise<never>>(name, "Monitoring");
      return request(client, ...args);
    };
  return {
    allocateResourceHandle: () => client.allocateResourceHandle(),
    createSubscription: (settings) =>
      settings === undefined ? call("createDefaultSubscription")() : call("createSubscription")(settings),
    modifySubscription: call("modifySubscription"),
    deleteSubscription: call("deleteSubscription"),
    createDataChange: call("createDataChange"),
    modifyDataChange: call("modifyDataChange"),
    deleteDataChange: call("deleteDataChange"),
  };
}

export class WorkbenchServices {
  readonly monitoring: MonitoringController;
  readonly shortcuts: ShortcutStore;
  readonly navigator: AddressSpaceNavigator;
  readonly ready: Promise<void>;
  readonly selection: SelectionLoader;
  readonly flow: ConnectionFlow;
  private controller: FlowController | undefined;
  private controllerLoad: Promise<FlowController> | undefined;
  private passwordErrors: unknown[] = [];
  private defaultSecurity: () => ConnectionSecurity = defaultConnectionSecurity;
  private workspace: ConnectionWorkspaceLike | undefined;
  graph: GraphWorkspaceLike | undefined;
  events: EventsControllerLike | undefined;
  private readonly undo: (() => void)[] = [];
  private widthTimer: number | undefined;
  private savedWidth: number;
  private disposed = false;
  private createTrend: () => TrendBuffer = numericTrend;

  constructor(
    readonly client: BridgeClient,
    readonly store: WorkbenchStore,
    private readonly settings: SettingsAccess,
    ui: WorkbenchUi,
    page: Window = window,
  ) {
    this.savedWidth = store.get().treeWidth;
    const read = store.get;
    const write = store.set;
    this.monitoring = new MonitoringController(monitoringRequests(client), read, write);
    this.shortcuts = new ShortcutStore({
      monitoring: {
        snapshot: () => {
          const state = read();
          return { connected: state.connectionState === "connected", busy: state.monitoringBusy, items: state.dataChanges };
        },
        add: (settings) => this.monitoring.addDataChange(settings),
      },
      reportError: (error) => reportOperationError("Node shortcuts", error),
      createTrend: () => this.createTrend(),
    });
    this.navigator = new AddressSpaceNavigator({ client, read, write, report: reportOperationError });
    this.selection = new SelectionLoader(nodeSelectionServices(client), read, write, () =>
      showOperationFeedback("Attribute updated", undefined, "success"),
    );
    this.flow = new ConnectionFlow(store, {
      controller: () => this.controller,
      loadController: () => this.loadController(),
      isPasswordError: (error) =>
        this.passwordErrors.some((kind) => typeof kind === "function" && error instanceof (kind as new () => unknown)) ||
        (error instanceof Error && passwordErrorNames.has(error.name)),
      defaultSecurity: () => this.defaultSecurity(),
      askPassword: (request) => ui.askPassword(request),
      openDialog: (request) => ui.openDialog(request),
      closeDialog: () => ui.closeDialog(),
      navigate: (path, mode) => this.navigator.navigateBrowsePath(path, mode),
      resetTree: (sync) => this.navigator.reset(sync),
      selectedNodeId: () => read().selectedNodeId,
      suspendWorkspace: () => this.suspendWorkspace(),
      connected: (profile, endpoint, pending) => {
        if (profile && this.workspace) {
          this.workspace
            .restore(profile, this.savedColors())
            .catch((error: unknown) => reportOperationError("Connection workspace", error));
        } else {
          this.shortcuts.connection(true, endpoint);
        }
        ui.focusTree();
        void this.navigator.initializeConnectedLocation(pending.browsePath, pending.historyMode);
      },
      connectionLost: () => {
        ui.closeNodeDialogs();
        this.monitoring.reset();
        this.selection.resetReferenceTypeNames();
      },
      report: reportOperationError,
      feedback: (title, message, tone) => showOperationFeedback(title, message, tone),
    });

    this.undo.push(client.subscribeNotificationBatches((batch) => this.batch(batch)));
    this.undo.push(client.subscribeNotifications((notification) => this.notification(notification)));
    this.undo.push(this.wireStore(page));
    this.undo.push(this.wireWorkspaces(page));
    this.undo.push(
      settings.subscribe(() => {
        const width = settings.current().layout.treeWidth;
        if (typeof width === "number" && width !== store.get().treeWidth) {
          this.savedWidth = width;
          store.set({ treeWidth: width });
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
      findExport<() => ConnectionSecurity>("defaultConnectionSecurity").then((made) => {
        if (made) this.defaultSecurity = made;
      }),
      findExport<() => TrendBuffer>("createTrendBuffer").then((made) => {
        if (made) this.createTrend = made;
      }),
      findExport<new (bridge: BridgeClient) => GraphWorkspaceLike>("GraphWorkspace").then((Graph) => {
        if (!Graph || this.disposed) return;
        this.graph = new Graph(client);
        if (store.get().connectionState === "connected") this.graph.beginConnection();
      }),
      this.attachEvents(page).then(() => this.attachWorkspace()),
    ]).then(
      () => undefined,
      (error: unknown) => {
        if (!this.disposed) reportOperationError("Connection workspace", error);
      },
    );
  }

  loadController(): Promise<FlowController> {
    this.controllerLoad ??= (async () => {
      const Controller = await requireExport<ControllerConstructor>("ConnectionController", "The connection controller");
      this.passwordErrors = [await findExport("CredentialError"), await findExport("ConnectionPasswordError")].filter(Boolean);
      const controller = new Controller(
        this.client,
        () => {
          const state = this.store.get();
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
          const update: Partial<WorkbenchState> = {};
          if ("state" in partial) update.connectionState = partial.state as WorkbenchState["connectionState"];
          if ("busy" in partial) update.connectionBusy = Boolean(partial.busy);
          if ("activity" in partial) update.connectionActivity = (partial.activity ?? undefined) as WorkbenchState["connectionActivity"];
          if ("endpointUrl" in partial) update.endpointUrl = String(partial.endpointUrl);
          this.store.set(update);
        },
      );
      this.controller = controller;
      return controller;
    })();
    this.controllerLoad.catch(() => (this.controllerLoad = undefined));
    return this.controllerLoad;
  }

  async loadProfiles(initial: boolean): Promise<void> {
    const list = await findExport<(client: BridgeClient) => Promise<ProfileList>>("listConnectionProfiles");
    if (!list) return;
    const result = await list(this.client);
    const state = this.store.get();
    const update: Partial<WorkbenchState> = {
      connectionProfiles: result.profiles,
      selectedConnectionProfileId: result.lastSelectedProfileId,
    };
    const chosen = result.profiles.find((entry) => entry.id === result.lastSelectedProfileId) ?? result.profiles[0];
    if (initial && chosen && state.locationUri === initialLocation) {
      const location = chosen.endpointUrl + "#";
      update.locationUri = location;
      update.locationHistory = { entries: [location], index: 0 };
      update.connectionSecurity = chosen.security;
    }
    this.store.set(update);
  }

  private suspendWorkspace(): void {
    if (this.workspace) this.workspace.suspend();
    else this.shortcuts.connection(false, this.store.get().endpointUrl);
  }

  // Until the connection feature's workspace has loaded, the colours come from the settings.
  namespaceColors(): NamespaceColorSource | undefined {
    const workspace = this.workspace;
    if (!workspace?.snapshot || !workspace.subscribe || !workspace.updateColors) return undefined;
    return {
      snapshot: () => workspace.snapshot!(),
      subscribe: (listener) => workspace.subscribe!(listener),
      update: (colors) => workspace.updateColors!(colors),
    };
  }

  private savedColors(): unknown[] {
    const colors = this.settings.current().layout.namespaceColors;
    return Array.isArray(colors) ? colors : [];
  }

  // The workspace saves the active profile's monitors and shortcuts; without the connection
  // feature the shortcuts simply follow the connection.
  private async attachWorkspace(): Promise<void> {
    const Workspace = await findExport<ConnectionWorkspaceConstructor>("ConnectionWorkspace");
    if (!Workspace || this.disposed) return;
    const store = this.store;
    const workspace = new Workspace(
      this.client,
      { snapshot: () => store.get(), update: (patch: Record<string, unknown>) => store.set(patch as Partial<WorkbenchState>) },
      {
        addSubscription: (settings: unknown) => this.monitoring.addSubscription(settings),
        addDataChange: (settings: DataChangeSettings) => this.monitoring.addDataChange(settings),
      },
      this.events ?? {
        connection: () => {},
        save: () => Promise.reject(new Error("Events are not available in this build.")),
        getSnapshot: () => ({ items: [], busy: false }),
      },
      {
        connection: (connected: boolean, endpoint: string) => this.shortcuts.connection(connected, endpoint),
        replace: (rows: ShortcutRow[]) => this.shortcuts.replace(rows),
        snapshot: () => this.shortcuts.snapshot().rows,
      },
      (error: unknown) => reportOperationError("Connection workspace", error),
    );
    this.workspace = workspace;
    const changed = () => workspace.changed();
    this.undo.push(store.subscribe(changed), this.shortcuts.subscribe(changed));
    if (this.events) this.undo.push(this.events.subscribe(changed));
  }

  // One events controller per main window: told every change of the connection and of the
  // subscription list, and linked to the Event History window when the page has its bridge.
  private async attachEvents(page: Window): Promise<void> {
    const Controller = await findExport<new (bridge: BridgeClient) => EventsControllerLike>("EventItemsController");
    if (!Controller || this.disposed) return;
    const events = new Controller(this.client);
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
      const attach = await findExport<(bridge: typeof workspace, source: EventsControllerLike, appearance: () => string) => EventHistoryLink>(
        "attachEventHistoryPublisher",
      );
      if (attach && !this.disposed) {
        const link = attach(workspace, events, () => this.settings.current().appearance);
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
  }

  private batch(batch: readonly BridgeNotification[]): void {
    if (batch.some((entry) => entry.type === "clientState" && entry.state !== "connected")) {
      this.suspendWorkspace();
    }
    this.shortcuts.recordTrends(batch);
    this.monitoring.applyNotificationBatch(batch);
    this.events?.notifications(batch);
  }

  private notification(notification: BridgeNotification): void {
    switch (notification.type) {
      case "log":
      case "dataChange":
        return;
      case "simulationState":
        this.flow.simulationState(notification);
        return;
      case "clientState":
        this.flow.clientState(notification);
        return;
      case "connectionInfo":
        this.store.set({ secureChannelInfo: notification.secureChannel, sessionInfo: notification.session });
        return;
      case "connectionProfiles":
        void Promise.all([
          findExport<(raw: unknown) => ProfileList>("parseConnectionProfilesNotification"),
          findExport<(raw: unknown) => ProfileList>("parseConnectionProfiles"),
        ])
          .then(([notificationParser, listParser]) => {
            const parse = notificationParser ?? listParser;
            if (!parse) return;
            const parsed = parse(notification);
            this.store.set(
              notification.preserveSelection
                ? { connectionProfiles: parsed.profiles }
                : { connectionProfiles: parsed.profiles, selectedConnectionProfileId: parsed.lastSelectedProfileId },
            );
          })
          .catch((error: unknown) => reportOperationError("Update connection history", error));
        return;
      default:
        this.monitoring.applyNotification(notification);
    }
  }

  private wireStore(page: Window): () => void {
    let last = this.store.get();
    return this.store.subscribe(() => {
      const state = this.store.get();
      const previous = last;
      last = state;
      this.shortcuts.monitoringChanged();
      if (
        state.selectedNodeId !== previous.selectedNodeId ||
        state.connectionState !== previous.connectionState ||
        state.addressSpaceRoot !== previous.addressSpaceRoot
      ) {
        this.selection.selectionChanged();
      }
      if (state.selectedReferences !== previous.selectedReferences) void this.selection.referencesChanged();
      if (state.treeWidth !== previous.treeWidth) this.scheduleWidthSave(page);
      if (state.connectionState !== previous.connectionState) {
        if (state.connectionState === "connected") this.graph?.beginConnection();
        else this.graph?.endConnection();
      }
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
    this.store.set({
      activePane: "data-change",
      ...(item ? { selectedDataChange: item.resource, selectedSubscription: item.subscription } : {}),
    });
    (window as { xqWindow?: { postMessage(message: unknown): void } }).xqWindow?.postMessage("focus-main");
  }

  private wireWorkspaces(page: Window): () => void {
    const dataChange = page.xqWorkspace;
    const shortcutsBridge = page.xqShortcutsWorkspace;
    const simulation = page.xqSimulationWorkspace;
    const publishDataChange = workspacePublisher(dataChange, revisionStamp());
    const publishShortcuts = workspacePublisher(shortcutsBridge);
    const publishSimulation = workspacePublisher(simulation);
    const publish = (force = false) => {
      const state = this.store.get();
      publishDataChange(dataChangeContent(state, this.settings.current().appearance), force);
      publishShortcuts(shortcutsContent(state, this.shortcuts.snapshot().rows, this.settings.current().layout.namespaceColors ?? {}), force);
      publishSimulation(simulationContent(state), force);
    };
    const report = (action: string, work: Promise<unknown>) => {
      work.catch((error: unknown) => reportOperationError(action, error));
    };
    const undo = [
      this.store.subscribe(() => publish()),
      this.shortcuts.subscribe(() => publish()),
      this.settings.subscribe(() => publish()),
    ];
    if (dataChange) undo.push(dataChange.onAction((action) => void runDataChangeAction(action, monitoringActionTarget(this.monitoring, report))));
    if (shortcutsBridge) {
      undo.push(
        shortcutsBridge.onAction((action) =>
          void runShortcutsAction(action, this.store.get(), this.shortcuts.snapshot().rows, {
            publishTrend: (nodeId) => {
              const row = this.shortcuts.snapshot().rows.find((entry) => entry.nodeId === nodeId);
              shortcutsBridge.publishState({
                ...shortcutsContent(this.store.get(), this.shortcuts.snapshot().rows, {}),
                trend: { nodeId, resource: row?.monitoredItem, history: this.shortcuts.trend(nodeId) ?? [] },
              });
            },
            remove: (nodeId) => this.shortcuts.remove(nodeId),
            add: (node) => this.shortcuts.add(node),
            select: (nodeId) => void this.navigator.navigateToReference({ nodeId }),
            showDataChange: (nodeId) => {
              const row = this.shortcuts.snapshot().rows.find((entry) => entry.nodeId === nodeId);
              this.showDataChange(nodeId, row?.monitoredItem);
            },
          }),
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
    this.shortcuts.add(
      { nodeId: node.nodeId, browseName: node.browseName, displayName: node.displayName || node.browseName, nodeClass: node.nodeClass },
      parent && parent.nodeClass === 1 ? parent.nodeId : undefined,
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
    this.shortcuts.dispose();
    for (const step of this.undo.splice(0)) step();
  }
}

export type WorkspaceBridges = Pick<Window, "xqWorkspace" | "xqShortcutsWorkspace" | "xqSimulationWorkspace">;
export type { XqWorkspaceBridge };
