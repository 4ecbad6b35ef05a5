// The main window's work area: the address-space tree, and the detail section with the active
// pane and the open tool panes, each host reading its own slice of the store.
import {
  memo,
  startTransition,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import type { BridgeClient } from "../bridge/client";
import type { EventItemsController } from "../events";
import type { GraphShowRequest, GraphWorkspace } from "../graph";
import type { McpSettingsAccess } from "../mcp";
import type { PerformanceSettings } from "../performance";
import type { ApplicationSettingsPatch } from "../settings";
import type { TreeNode } from "../address-space/address-space-tree";
import type { NamespaceColorRule } from "../address-space/namespace-colors";
import type { NamespaceCache } from "../address-space/namespace-model";
import {
  ToolPanes,
  isToolPane,
  type PaneValue,
} from "../app/frame";
import { afterNextPaint } from "../shared/event-loop";
import { AfterPaneCode, lazyPane, PaneSuspense } from "../shared/lazy-pane";
import { browserPreloadScheduler, type OnceLoader } from "../shared/on-demand";
import { PaneVisibility, PaneVisibilityProvider, useShownSubscription } from "../shared/pane-shown";
import { useInputBlock } from "../shared/use-input-block";
import {
  AddressSpaceTreePane,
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
  ValueEditorPane,
} from "./feature-panes";
import { InfoTable } from "./InfoTable";
import { mergeTableLayout, secureChannelRows, sessionRows } from "./node-detail-model";
import type { AttributeText } from "./node-services";
import type { ReferenceEntry } from "./NodeDetailPane";
import { preparePanesWhileIdle } from "./pane-preparation";
import type { ShortcutSnapshot, ShortcutStore } from "../monitoring";
import { useFrameValue } from "../monitoring/use-frame-value";
import { sameItemsExceptValues } from "../shared/item-lists";
import { shallowEqual } from "./store";
import { useStoreSlice } from "./use-store-slice";
import { useStableHandlers } from "../shared/use-stable-handlers";
import type { SettingsAccess, WorkbenchServices } from "./workbench-services";
import { monitoredNodeIds } from "./workspace-sync";
import { selectedNode, staleMark, type WorkbenchState, type WorkbenchStore } from "./workbench-state";
import type { MonitorRequest, MonitorTarget, NodeDialog } from "./workbench-requests";
import type { monitoringCallbacks } from "./monitoring-callbacks";

export const noSubscription = () => () => {};

// A tree node as the graph names it: a tree row may not say by which reference it was reached.
function graphSummary(node: TreeNode): GraphShowRequest["node"] {
  return { ...node, referenceTypeId: node.referenceTypeId ?? "", typeDefinitionId: node.typeDefinitionId ?? "" };
}

function graphRequest(request: WorkbenchState["graphShowRequest"]): GraphShowRequest | null {
  if (!request) return null;
  return { node: graphSummary(request.node), parent: request.parent ? graphSummary(request.parent) : null };
}
const noShortcutState: ShortcutSnapshot = { rows: [], connected: false, endpoint: "" };
const noShortcuts = () => noShortcutState;

export type TableLayout = ReturnType<typeof mergeTableLayout>;
type AppSettings = ReturnType<SettingsAccess["current"]>;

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
  graphActive: state.activePane === "graph",
});

export const WorkbenchTree = memo(function WorkbenchTree({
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
        onNodeDrag={(node: WorkbenchState["draggedNode"]) => services?.nodeDragged(node)}
        // Offered only while the Graph pane shows, which takes the request up.
        onShowInGraph={
          tree.graphActive ? (node: TreeNode, parent?: TreeNode) => services?.panes.showInGraph(node, parent) : undefined
        }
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
  // The monitoring feature's node shortcuts once its module has loaded.
  shortcuts: ShortcutStore | undefined;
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

// The main panes, each kept once shown.
type KeptPane = "node" | "fx" | "graph" | "data-change" | "events" | "history" | "performance" | "mcp";
const keptPaneOrder: readonly KeptPane[] = ["node", "fx", "graph", "data-change", "events", "history", "performance", "mcp"];

function keptPaneOf(pane: PaneValue): KeptPane | undefined {
  return (keptPaneOrder as readonly string[]).includes(pane) ? (pane as KeptPane) : undefined;
}

// The detail section: the main panes, then the open tool panes (kept mounted while open). A
// main pane is made when it is first shown, or ahead while the page is idle once connected
// (usePanePreparation), and then kept, still while another pane shows: laid
// out at its size but moved beside the section, which clips it, so it is not drawn, and out of
// reach of pointer, keyboard and screen reader. A switch back moves it in and draws it as it
// was. Hidden by React instead, a pane ran all its effects anew when shown (each cell of its
// tables subscribes to its grid), and a change of visibility restyled all its elements: either
// took a switch well over a frame with a few dozen shortcuts or items. A still pane is handed
// the props it was last shown with, and its store readings are held (shared/pane-shown.ts): it
// draws nothing and follows no store, timer or poll until shown again, when it takes at once
// what changed meanwhile; a pane made ahead is handed the props of its making until then.
export const WorkbenchDetail = memo(function WorkbenchDetail({ preparePanes, ...props }: DetailProps & { preparePanes: boolean }) {
  const { client, activePane, connectionState } = props;
  const connected = connectionState === "connected";
  const shownPane = isToolPane(activePane) ? undefined : keptPaneOf(activePane);
  const shown = useRef(new Set<KeptPane>());
  if (shownPane) shown.current.add(shownPane);
  const [prepared, setPrepared] = useState<ReadonlySet<KeptPane>>(() => new Set());
  // The pane shown when the section first draws is made at once. One first shown later, and
  // not made ahead yet, is made in the background: the click's frame draws an empty pane in its
  // place, and the pane's making, its commit and its first layout come in tasks of their own
  // (made in the click's task, they took it to 160-310 ms). No other pane is made ahead
  // meanwhile.
  const [firstPane] = useState(shownPane);
  const [madeOnShowing, setMadeOnShowing] = useState<ReadonlySet<KeptPane>>(() => new Set(shownPane ? [shownPane] : []));
  const made = (pane: KeptPane) => madeOnShowing.has(pane) || prepared.has(pane);
  const waiting = shownPane !== undefined && !made(shownPane) ? shownPane : undefined;
  useEffect(() => {
    if (waiting) startTransition(() => setMadeOnShowing((current) => new Set([...current, waiting])));
  }, [waiting]);
  const paneSettled = usePanePreparation(preparePanes && connected && !waiting, shown.current, prepared, setPrepared);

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
      {keptPaneOrder.map((pane) =>
        made(pane) ? (
          <KeptPane key={pane} {...props} pane={pane} shown={pane === shownPane} atOnce={pane === firstPane} onSettled={paneSettled} />
        ) : null,
      )}
      {waiting ? <PaneShell /> : null}
      <ToolPanes activePane={activePane} openToolPanes={props.openToolPanes} render={(tool) => <PaneSuspense>{toolPane(tool)}</PaneSuspense>} />
    </>
  );
});

// The panes made ahead, in the pane bar's order; the FX pane has no tab to be opened from.
const preparedPaneLoads: readonly [KeptPane, readonly OnceLoader[]][] = [
  ["data-change", [MonitoringPane.load]],
  ["events", [MonitoringPane.load, EventsPane.load]],
  ["graph", [GraphPane.load]],
  ["history", [HistoryPane.load]],
  ["mcp", [McpPane.load]],
  ["performance", [PerformancePane.load]],
];

// The main panes made ahead while the page is idle once connected (pane-preparation.ts), into
// `prepared`: each lies hidden, as a pane shown before does, until its first showing only moves
// it in. Made in a transition, a click on its tab meanwhile is not held up. The next pane is
// made once the one before has settled (laid out, and done with what it draws in steps), so
// that no idle task carries the work of two. Returns what a kept pane calls once settled.
function usePanePreparation(
  prepare: boolean,
  shown: ReadonlySet<KeptPane>,
  prepared: ReadonlySet<KeptPane>,
  setPrepared: (update: (current: ReadonlySet<KeptPane>) => ReadonlySet<KeptPane>) => void,
): (pane: KeptPane) => void {
  const made = useRef({ shown, prepared, settling: undefined as { pane: KeptPane; settled: () => void } | undefined });
  made.current.shown = shown;
  made.current.prepared = prepared;
  const paneSettled = useCallback((pane: KeptPane) => {
    const settling = made.current.settling;
    if (settling?.pane !== pane) return;
    made.current.settling = undefined;
    settling.settled();
  }, []);
  useEffect(() => {
    if (!prepare) return;
    const steps = preparedPaneLoads.map(([pane, loads]) => ({
      made: () => made.current.shown.has(pane) || made.current.prepared.has(pane),
      load: () => Promise.all(loads.map((load) => load())),
      make: () =>
        new Promise<void>((resolve) => {
          made.current.settling = { pane, settled: resolve };
          startTransition(() => setPrepared((current) => new Set([...current, pane])));
        }),
    }));
    return preparePanesWhileIdle(steps, browserPreloadScheduler());
  }, [prepare, setPrepared]);
  return paneSettled;
}

// What a pane's first showing draws until the pane is laid out: the section's empty pane, as
// while a pane's code is still coming.
function PaneShell() {
  return (
    <div className="xq-kept-pane">
      <div aria-busy="true" />
    </div>
  );
}

function KeptPane({
  shown,
  atOnce,
  onSettled,
  ...props
}: DetailProps & { pane: KeptPane; shown: boolean; atOnce: boolean; onSettled: (pane: KeptPane) => void }) {
  const held = useRef(props);
  if (shown) held.current = props;
  const box = useRef<HTMLDivElement>(null);
  // Made after the section's first drawing, a pane is made unlaid and laid out in a task of its
  // own: its tree's making and its first layout (with its tables drawing again at their size)
  // each took 40-60 ms, and in one task they held the page up to 150 ms. Made ahead, it is laid
  // out in an idle slot; shown, once the frame with the empty pane in its place is drawn.
  const [laid, setLaid] = useState(shown && atOnce);
  const unlaid = !laid;
  const [visibility] = useState(() => new PaneVisibility(shown, laid));
  useEffect(() => visibility.setLaidOut(laid), [visibility, laid]);
  const { pane } = props;
  useEffect(() => {
    let told = false;
    const tell = () => {
      if (told || !visibility.settled) return;
      told = true;
      onSettled(pane);
    };
    const unwatch = visibility.subscribe(tell);
    tell();
    return unwatch;
  }, [visibility, onSettled, pane]);
  useEffect(() => {
    if (laid) return;
    if (!shown) return browserPreloadScheduler().idle(() => setLaid(true));
    let live = true;
    void afterNextPaint().then(() => {
      if (live) setLaid(true);
    });
    return () => {
      live = false;
    };
  }, [laid, shown]);
  useLayoutEffect(() => {
    // Hidden, the pane keeps the size it was shown at: resizing the window or dragging the
    // splitter would otherwise lay every kept pane out again, and wake each of its tables'
    // size observers, in every frame (a resize frame took 80-155 ms instead of 20-60 ms with
    // the panes of a session kept). Shown again, it takes the section's size, which costs
    // nothing when that did not change meanwhile.
    const element = box.current;
    if (element && !unlaid) {
      element.style.width = shown ? "" : `${element.offsetWidth}px`;
      element.style.height = shown ? "" : `${element.offsetHeight}px`;
    }
    // Once the pane is shown or hidden: what follows its sources takes them up again, or stops.
    visibility.set(shown);
    // Out of the keyboard's reach once the frame that hides it is drawn, and back in it once
    // the frame that shows it is: making a pane of large tables inert or no longer inert
    // styles all of it anew, some 10-25 ms that the switch's own frame need not carry. Until
    // then a hidden pane lies outside the section, where no pointer reaches it.
    let live = true;
    void afterNextPaint().then(() => {
      if (live && box.current) box.current.inert = !shown;
    });
    return () => {
      live = false;
    };
  }, [visibility, shown, unlaid]);
  return (
    <>
      {shown && unlaid ? <PaneShell /> : null}
      <div
        ref={box}
        className={shown ? "xq-kept-pane" : "xq-kept-pane xq-still-pane"}
        style={unlaid ? { display: "none" } : undefined}
        aria-hidden={shown ? undefined : true}
      >
        <PaneVisibilityProvider value={visibility}>
          <PaneSuspense>
            <MainPane {...held.current} />
          </PaneSuspense>
        </PaneVisibilityProvider>
      </div>
    </>
  );
}

// Which pane shows, and which tool panes are open, is not the business of a kept pane: a
// switch draws again only the panes whose own inputs changed, and a hidden one not at all.
function sameMainPaneProps(a: DetailProps & { pane: KeptPane }, b: DetailProps & { pane: KeptPane }): boolean {
  for (const key of Object.keys(a) as (keyof typeof a)[]) {
    if (key !== "activePane" && key !== "openToolPanes" && !Object.is(a[key], b[key])) return false;
  }
  return Object.keys(a).length === Object.keys(b).length;
}

// What the Explore pane draws from other features' modules outside a boundary of its own.
// The node's details pane with the typed value model it shows values through: the Explore pane
// draws its fallback until its parts are in, so the first screen never draws it, and asked for
// once that screen is painted, its modules are no work of the window's first load.
const NodeDetailPane = lazyPane(() =>
  afterNextPaint()
    .then(() => import("./NodeDetailPane"))
    .then((pane) => pane.NodeDetailPane),
);
const exploreLazyParts = [ShortcutsPanel, NodeDetailPane];

const MainPane = memo(function MainPane(props: DetailProps & { pane: KeptPane }) {
  const { client, connectionState, pane } = props;
  const connected = connectionState === "connected";
    switch (pane) {
      case "node":
        return (
          <AfterPaneCode panes={exploreLazyParts}>
            <NodeDetailHost
              store={props.store}
              services={props.services}
              shortcuts={props.shortcuts}
              client={client}
              connected={connected}
              namespaceColors={props.shortcutColors}
              layout={props.layout}
              onLayoutChange={props.onLayoutChange}
              monitor={props.monitor}
              openNodeDialog={props.openNodeDialog}
            />
          </AfterPaneCode>
        );
      case "fx":
        return <FxPane bridge={client} cache={props.namespaceCache} enabled={connected} />;
      case "graph":
        return (
          <GraphHost
            store={props.store}
            services={props.services}
            workspace={props.graph}
            enabled={connected}
            openNodeDialog={props.openNodeDialog}
          />
        );
      case "data-change":
      case "events":
        return <MonitoringHost {...props} mode={pane} connected={connected} />;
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
    }
}, sameMainPaneProps);

const graphShowSlice = (state: WorkbenchState) => state.graphShowRequest;

// The Graph pane. A node the tree asks it to show comes through the store to this host alone:
// as a prop from the work area, each request and its handling drew the whole window again
// (the title bar, the pane bar and every kept pane's host) before the graph took it up.
function GraphHost({ store, services, workspace, enabled, openNodeDialog }: {
  store: WorkbenchStore;
  services: WorkbenchServices | null;
  workspace: GraphWorkspace | undefined;
  enabled: boolean;
  openNodeDialog: (dialog: NodeDialog) => void;
}) {
  const request = useStoreSlice(store, graphShowSlice, Object.is);
  // One request, one object: the graph pane takes a request up once, by its identity.
  const showRequest = useMemo(() => graphRequest(request), [request]);
  const handlers = useStableHandlers({
    onShowHandled: () => services?.panes.graphShowHandled(),
    onOpen: (target: { nodeId: string }) => services?.navigator.select(target.nodeId, "push"),
    onCall: (method: MonitorTarget, objectNodeId: string) => openNodeDialog({ kind: "call", node: method, objectId: objectNodeId }),
  });
  return <GraphPane enabled={enabled} workspace={workspace} showRequest={showRequest} {...handlers} />;
}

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
    connectionState: state.connectionState,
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

/**
 * `sameNodeSlice` for a slice whose item list counts only for its items: values are written
 * many times a second, and a pane that drew itself again for each write kept the page busy
 * with a handful of items. Whoever shows values follows them apart (the value cells).
 */
function sameNodeSliceExceptValues<S extends { node: WorkbenchState["addressSpaceRoot"]; dataChanges: readonly object[] }>(
  first: S,
  second: S,
): boolean {
  return (
    sameItemsExceptValues(first.dataChanges, second.dataChanges) &&
    sameNodeSlice({ ...first, dataChanges: undefined }, { ...second, dataChanges: undefined })
  );
}
const noTypedAttributes: WorkbenchState["typedAttributes"] = {};

// From this many references a node's References table is drawn in the background as well.
const largeReferenceCount = 2000;

interface NodeDetailHostProps {
  store: WorkbenchStore;
  services: WorkbenchServices | null;
  shortcuts: ShortcutStore | undefined;
  client: BridgeClient | null;
  connected: boolean;
  namespaceColors: unknown;
  layout: TableLayout;
  onLayoutChange: (layout: TableLayout) => void;
  monitor: (target: MonitorTarget, attributeId: number) => void;
  openNodeDialog: (dialog: NodeDialog) => void;
}

// The Explore pane: the selected node's details with the node shortcuts below. A selection
// (a click on a row, or on its toggle, which also opens it) and a connection coming up or going
// redraw the pane in the background: the tree's own rows and the answers still arriving are
// drawn first, and the pane follows. While it still shows the node selected before, or the
// connection before, it takes no input (and says it is busy): a double click there must never
// open, or write, the previous node's value.
const NodeDetailHost = memo(function NodeDetailHost({ store, ...rest }: NodeDetailHostProps) {
  const current = useStoreSlice(store, nodeDetailSlice, sameNodeSliceExceptValues);
  const deferred = useDeferredValue(current);
  // Only another node or another connection waits for the background: what the shown node's
  // own reads bring (and a write's read-back, which its dialog shows) is drawn at once.
  const behind = deferred.node.nodeId !== current.node.nodeId || deferred.connectionState !== current.connectionState;
  const host = useRef<HTMLDivElement>(null);
  useInputBlock(host, behind);
  // A folder's thousands of references wait for it too: the table that shows them is drawn
  // in the background, after the tree's own rows, and the pane shows "Loading…" until then.
  const largeReferences = current.references !== deferred.references && current.references.length >= largeReferenceCount;
  const detail = behind ? deferred : largeReferences ? { ...current, references: deferred.references, referencesLoading: deferred.referencesLoading } : current;
  return (
    <div ref={host} className="xq-node-detail-host" style={{ display: "contents" }} aria-busy={behind || undefined}>
      <NodeDetailView {...rest} detail={detail} />
    </div>
  );
});

type NodeDetailSlice = ReturnType<typeof nodeDetailSlice>;

// The shortcuts below the node's details follow their own store: a new value draws this panel,
// and the details beside it (their tables among them) stay as they were, also when the pane
// is shown again after values came while it was hidden.
const ExploreShortcuts = memo(function ExploreShortcuts({ shortcuts, services, connected, node, monitored, namespaceColors, openNodeDialog }: {
  shortcuts: ShortcutStore | undefined;
  services: WorkbenchServices | null;
  connected: boolean;
  node: NodeDetailSlice["node"];
  monitored: readonly string[];
  namespaceColors: unknown;
  openNodeDialog: (dialog: NodeDialog) => void;
}) {
  const shortcutState = useSyncExternalStore(useShownSubscription(shortcuts ? shortcuts.subscribe : noSubscription), shortcuts ? shortcuts.snapshot : noShortcuts);
  const shortcutRows = shortcutState.rows;
  // The rows lose their values the moment the connection goes, while this pane learns of it in
  // the background: the rows' own connection says when they are live, so that a lost
  // connection reads "Disconnected" at once rather than "Waiting…" until the pane catches up.
  // Before the shortcuts' module is in there are no rows, and a drop loads it.
  const shortcutsLive = connected && (!shortcuts || shortcutState.connected);
  return (
    <ShortcutsPanel
      rows={shortcutRows}
      monitoredNodeIds={monitored}
      namespaceColors={namespaceColors}
      readTrend={(nodeId: string) => shortcuts?.trend(nodeId)}
      selectedNode={node}
      enabled={shortcutsLive}
      onAdd={(dropped?: MonitorTarget) => services?.addShortcut(dropped ?? node)}
      onPopOut={() => postWindow("open-node-shortcuts")}
      onCall={(method: MonitorTarget, objectId?: string) => openNodeDialog({ kind: "call", node: method, objectId })}
      onRemove={(nodeId: string) => shortcuts?.remove(nodeId)}
      onSelect={(nodeId: string) => void services?.navigator.navigateToReference({ nodeId })}
      onShowDataChange={(nodeId: string) => {
        const row = shortcutRows.find((entry) => entry.nodeId === nodeId);
        services?.showDataChange(nodeId, row?.monitoredItem);
      }}
    />
  );
});



const NodeDetailView = memo(function NodeDetailView(props: Omit<NodeDetailHostProps, "store"> & { detail: NodeDetailSlice }) {
  const { services, shortcuts, client, connected, openNodeDialog, detail } = props;
  const { node, dataChanges } = detail;
  const monitored = useMemo(() => monitoredNodeIds({ dataChanges }), [dataChanges]);
  return (
    <NodeDetailPane
      node={node}
      editable={connected}
      shortcuts={
        <ExploreShortcuts
          shortcuts={shortcuts}
          services={services}
          connected={connected}
          node={node}
          monitored={monitored}
          namespaceColors={props.namespaceColors}
          openNodeDialog={openNodeDialog}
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
  // What the stale mark shows of the silence, not the silence itself: while a server is silent,
  // each connection information notification brings a new one, counting up.
  serverSilent: state.serverSilence.silentForMs > 0,
  lastAnswerAt: state.serverSilence.lastAnswerAt,
  connectionLost: state.connectionLost,
});

type MonitoringLists = { subscriptions: readonly unknown[]; dataChanges: readonly unknown[] };
const emptyLists = (lists: MonitoringLists) => lists.subscriptions.length === 0 && lists.dataChanges.length === 0;
const emptiedLists = (shown: MonitoringLists, next: MonitoringLists) => emptyLists(next) || emptyLists(shown);

// The DataChange and Events panes: the monitoring lists, and for events the event pane.
function MonitoringHost(props: DetailProps & { mode: "data-change" | "events"; connected: boolean }) {
  const { store, mode, connected } = props;
  const current = useStoreSlice(store, monitoringSlice, sameNodeSliceExceptValues);
  // Lists emptied (a connection back, whose lost items are dropped before they are created
  // again, or one ended) are drawn after the next frame, in a task of their own: the task that
  // brings the connection does not also redraw both tables. Lists filled again after being
  // drawn empty wait for the next frame as well, so that the emptying and the first
  // subscription brought back are laid out in frames of their own. Anything listed while the
  // emptying waits is drawn at once, in its place.
  const monitoring = useFrameValue(current, emptiedLists);
  const liveItems = useMemo(() => ({ subscribe: store.subscribe, current: () => store.get().dataChanges }), [store]);
  return (
    <MonitoringPane
      {...props.monitoring}
      bridge={props.client}
      liveItems={liveItems}
      mode={mode}
      node={monitoring.node}
      // A request to monitor a node opens its dialog in the DataChange pane, which is shown for it.
      createRequest={mode === "data-change" ? props.createRequest : undefined}
      onCreateHandled={props.onCreateHandled}
      onSelectSubscription={(resource: number) => props.services?.monitoring?.selectSubscription(resource)}
      onSelectDataChange={(resource: number) => props.services?.monitoring?.selectDataChange(resource)}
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
      stale={staleMark(connected, monitoring.serverSilent, monitoring.lastAnswerAt, monitoring.connectionLost)}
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

export function postWindow(message: string): void {
  window.xqWindow?.postMessage(message);
}
