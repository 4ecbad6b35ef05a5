// The reference graph: the workspace's visible nodes as cards whose compartments list their
// references, the visible references as edges, and a toolbar that arranges, resets, switches
// the display options and exports. The workspace owns every lasting position; the pane keeps
// only what React Flow reports meanwhile (drag positions, selection, measured sizes).
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
} from "react";
import {
  Background,
  BackgroundVariant,
  BaseEdge,
  Controls,
  EdgeLabelRenderer,
  MiniMap,
  Position,
  ReactFlow,
  ReactFlowProvider,
  SelectionMode,
  getSmoothStepPath,
  getViewportForBounds,
  useNodesInitialized,
  useReactFlow,
  useStore,
  useStoreApi,
  type Edge,
  type EdgeChange,
  type EdgeProps,
  type Node,
  type NodeChange,
  type NodeHandle,
  type NodeProps,
  type ReactFlowState,
  type Rect,
  type Viewport,
} from "@xyflow/react";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import CircularProgress from "@mui/material/CircularProgress";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import { useShownSubscription } from "../shared/pane-shown";
import { Tooltip } from "../shared/components";
import { ResidentMenu } from "../shared/components/ResidentMenu";
import Typography from "@mui/material/Typography";
import { alpha, useTheme } from "@mui/material/styles";
import AccountTreeOutlinedIcon from "@mui/icons-material/AccountTreeOutlined";
import ChevronRightIcon from "@mui/icons-material/ChevronRight";
import FileDownloadOutlinedIcon from "@mui/icons-material/FileDownloadOutlined";
import { MethodCallButton } from "../address-space";
import { normalizeNodeId } from "../shared/node-id";
import { stripNamespaceZero } from "../shared/opcua-text";
import { graphNodeHeight, graphNodeWidth, handleSides } from "./graph-geometry";
import {
  GraphLegendButton,
  GraphNodeFrame,
  ReferenceMarker,
  edgeMarkerIds,
  graphBodyInset,
  graphNodeClassName,
  referenceMarkers,
  type MarkerPair,
} from "./graph-legend";
import { layoutGraph, restrictLayout } from "./graph-layout";
import {
  referenceLabel,
  referenceSections,
  type EdgeRoute,
  type GraphReference,
  type NodeSummary,
  type ReferenceSection,
  type VisibleEdge,
  type VisibleNode,
} from "./graph-model";
import type { GraphWorkspace } from "./graph-workspace";
import type { GraphExportFormat } from "./graph-export";
import { holdWheelListeners } from "./wheel-listeners";


export interface GraphShowRequest {
  node: NodeSummary;
  parent?: NodeSummary | null;
}

export interface GraphPaneProps {
  workspace: GraphWorkspace;
  enabled: boolean;
  onOpen?: (node: NodeSummary) => void;
  onCall?: (method: NodeSummary, objectNodeId: string) => void;
  showRequest?: GraphShowRequest | null;
  onShowHandled?: () => void;
}

// The toolbar floats over the top of the canvas: a fit leaves its height free above the cards,
// so no title lands under it.
const toolbarTop = 10;
const defaultToolbarHeight = 36;
function fitOptionsBelow(toolbarHeight: number) {
  return {
    padding: { top: `${toolbarTop + toolbarHeight + 16}px`, right: "6%", bottom: "6%", left: "6%" },
    maxZoom: 1.2,
  } as const;
}
const fitMinZoom = 0.12;

// The minimap's size and its margin from the canvas's lower right corner, handed to it here so
// that a fit knows the corner to keep free without reading the page's layout: read in the fit of
// a Graph pane made ahead, just laid out, it forced a layout of the whole canvas (55-70 ms).
const minimapSize = { width: 200, height: 150 };
const minimapMargin = 15;
const minimapStyle: CSSProperties = { ...minimapSize, margin: minimapMargin };

// The mouse buttons that pan the canvas (middle and right), one array for the pane's life: React
// Flow binds its wheel handler again whenever this prop changes, and WebKit restyles the whole
// document for each wheel listener added, 100-350 ms over a few hundred cards. Written inline,
// a new array came with every render of the canvas, so nearly every step of an unfold paid it.
const panButtons = [1, 2];

// Below this zoom a card's 12 px rows and an edge's 11 px label come out under 6 px high, which
// nobody reads: the pane then marks itself zoomed out and its style sheet leaves them undrawn
// (a card holding the focus and a selected edge's label excepted). Drawn, they took a fifth of
// every frame of a pan or zoom over a few hundred cards, to show grey specks.
export const readableZoom = 0.5;
const zoomedOut = (state: ReactFlowState) => state.transform[2] < readableZoom;
// Further out a card's 12 px title comes out under 3 px high: the pane marks itself zoomed far
// and the style sheet leaves the titles undrawn too (a card holding the focus excepted). Their
// text was some 40% of the style and layout of the cards that a fit over the whole graph brings
// into view, as Show in Graph does, to draw specks.
export const titleZoom = 0.25;
const zoomedFar = (state: ReactFlowState) => state.transform[2] < titleZoom;

interface FitBox {
  width: number;
  height: number;
}
interface FitPadding {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

/**
 * The padding of a fit that leaves the cards clear of the minimap in the canvas's lower right
 * corner: the plain padding when no card would land under it, else that corner's width kept
 * free on the right or its height at the bottom, whichever fits the cards larger.
 */
export function fitPaddingClearOfCorner(
  cards: readonly Rect[],
  canvas: FitBox,
  padding: FitPadding,
  corner: FitBox,
  maxZoom: number,
): FitPadding {
  if (cards.length === 0 || corner.width <= 0 || corner.height <= 0) return padding;
  const bounds = boundsOf(cards);
  const fit = (sides: FitPadding) =>
    getViewportForBounds(bounds, canvas.width, canvas.height, fitMinZoom, maxZoom, {
      top: `${sides.top}px`,
      right: `${sides.right}px`,
      bottom: `${sides.bottom}px`,
      left: `${sides.left}px`,
    });
  const plain = fit(padding);
  const under = cards.some((card) => {
    const right = (card.x + card.width) * plain.zoom + plain.x;
    const bottom = (card.y + card.height) * plain.zoom + plain.y;
    return right > canvas.width - corner.width && bottom > canvas.height - corner.height;
  });
  if (!under) return padding;
  const beside = { ...padding, right: Math.max(padding.right, corner.width) };
  const above = { ...padding, bottom: Math.max(padding.bottom, corner.height) };
  return fit(beside).zoom >= fit(above).zoom ? beside : above;
}

function boundsOf(cards: readonly Rect[]): Rect {
  const left = Math.min(...cards.map((card) => card.x));
  const top = Math.min(...cards.map((card) => card.y));
  return {
    x: left,
    y: top,
    width: Math.max(...cards.map((card) => card.x + card.width)) - left,
    height: Math.max(...cards.map((card) => card.y + card.height)) - top,
  };
}

/**
 * The view that brings a card the user asked for into sight, or none when the fit of every
 * card does: that fit stops at the smallest zoom, and a graph too large for it was fitted
 * around its middle, leaving a card far out of view. The card is then centred in the room
 * below the toolbar at its own size, smaller only when that room is smaller than the card.
 */
export function viewShowingCard(
  cards: readonly Rect[],
  card: Rect,
  canvas: FitBox,
  padding: FitPadding,
  maxZoom: number,
): Viewport | undefined {
  const room = {
    width: canvas.width - padding.left - padding.right,
    height: canvas.height - padding.top - padding.bottom,
  };
  if (room.width <= 0 || room.height <= 0) return undefined;
  const bounds = boundsOf([...cards, card]);
  const fitZoom = Math.min(room.width / bounds.width, room.height / bounds.height);
  if (fitZoom >= fitMinZoom) return undefined;
  const zoom = Math.max(fitMinZoom, Math.min(1, maxZoom, room.width / card.width, room.height / card.height));
  return {
    x: padding.left + room.width / 2 - (card.x + card.width / 2) * zoom,
    y: padding.top + room.height / 2 - (card.y + card.height / 2) * zoom,
    zoom,
  };
}

/** A card or an edge on the canvas, by its id and its box. */
export interface ViewItem extends Rect {
  id: string;
}

function inView(card: Rect, view: Viewport, canvas: FitBox): boolean {
  const left = -view.x / view.zoom;
  const top = -view.y / view.zoom;
  return (
    card.x < left + canvas.width / view.zoom &&
    card.x + card.width > left &&
    card.y < top + canvas.height / view.zoom &&
    card.y + card.height > top
  );
}

/**
 * The cards or edges a change of the view brings in that wait for later frames: React Flow
 * mounts everything that comes into view in one commit, and a fit over a large graph brought a
 * couple of hundred cards and edges at once, each card with its wrapper, its drag handler and
 * its size observation, in one task of 200-400 ms. The first `perFrame` newcomers nearest the
 * middle of the new view come with it; the rest, nearest first, follow a slice per frame. None
 * wait when no more than `perFrame` come.
 */
export function itemsToHold(items: readonly ViewItem[], from: Viewport, to: Viewport, canvas: FitBox, perFrame: number): string[] {
  const coming = items.filter((item) => inView(item, to, canvas) && !inView(item, from, canvas));
  if (coming.length <= perFrame) return [];
  const middle = { x: (canvas.width / 2 - to.x) / to.zoom, y: (canvas.height / 2 - to.y) / to.zoom };
  const distance = (item: Rect) => Math.hypot(item.x + item.width / 2 - middle.x, item.y + item.height / 2 - middle.y);
  return coming
    .map((item) => ({ id: item.id, distance: distance(item) }))
    .sort((a, b) => a.distance - b.distance)
    .slice(perFrame)
    .map((item) => item.id);
}

const compartmentRowHeight = 25;
const compartmentVisibleRows = 4;
const compartmentRenderedRows = 8;
const labelsOnSelectionThreshold = 500;

/** Rows a compartment renders at a scroll offset: a window of 8 around the visible 4. */
export function compartmentRowWindow(count: number, offset: number): { first: number; last: number } {
  const top = Math.floor(Math.max(0, offset) / compartmentRowHeight);
  const first = Math.max(0, Math.min(count - compartmentVisibleRows, top) - 2);
  const last = Math.min(count, first + compartmentRenderedRows) - 1;
  return { first, last };
}

export function isMacPlatform(platform: string | undefined, navigatorPlatform: string): boolean {
  if (platform !== undefined) return platform === "macos";
  return /Mac|iPhone|iPad/.test(navigatorPlatform);
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

interface NodeActions {
  open(node: NodeSummary): void;
  call(method: NodeSummary, objectNodeId: string): void;
  toggleReference(reference: GraphReference): void;
  setExpanded(references: readonly GraphReference[], expand: boolean): void;
  remove(nodeId: string): void;
  loadReferences(nodeId: string): void;
}

interface CardData extends Record<string, unknown> {
  node: VisibleNode;
  titleOnly: boolean;
  edgeIds: ReadonlySet<string>;
  actions: NodeActions;
}

interface EdgeData extends Record<string, unknown> {
  /** The workspace's edge the React Flow edge was made from. */
  edge: VisibleEdge;
  route?: EdgeRoute;
  markers: MarkerPair;
}

type CardNode = Node<CardData, "ua-node">;
type ReferenceEdge = Edge<EdgeData, "ua-edge">;

// ---- Cards --------------------------------------------------------------------------------

const noReferencesShown: ReadonlySet<string> = new Set();
const edgeLabelPadding: [number, number] = [5, 3];

/**
 * The ids of a card's references that are shown as edges: the card's earlier set when it holds
 * the same ids, so that a card none of whose own references changed keeps its data.
 */
export function shownReferences(
  node: VisibleNode,
  shown: ReadonlySet<string>,
  before: ReadonlySet<string> | undefined,
): ReadonlySet<string> {
  const references = node.record?.references ?? [];
  const ids: string[] = [];
  for (const reference of references) if (shown.has(reference.id)) ids.push(reference.id);
  if (ids.length === 0) return noReferencesShown;
  if (before && before.size === ids.length && ids.every((id) => before.has(id))) return before;
  return new Set(ids);
}

// The handles' size and places as the style sheet draws them: centred on the card's borders.
const handleSize = 6;
const handlesByHeight = new Map<number, NodeHandle[]>();

/**
 * A card's handles where its style puts them. Handed to React Flow with the card, they let it
 * draw the card's edges without measuring the card's elements: a card it has not measured is
 * mounted wherever it lies, so each unfold mounted all its new cards at once, in view or not,
 * and had each of them measured.
 */
export function cardHandles(height: number): NodeHandle[] {
  let handles = handlesByHeight.get(height);
  if (handles) return handles;
  const half = handleSize / 2;
  const place = (id: string, type: "source" | "target", position: Position, x: number, y: number): NodeHandle => ({
    id,
    type,
    position,
    x: x - half,
    y: y - half,
    width: handleSize,
    height: handleSize,
  });
  handles = [
    place("target-top", "target", Position.Top, graphNodeWidth / 2, 0),
    place("target-left", "target", Position.Left, 0, height / 2),
    place("target-right", "target", Position.Right, graphNodeWidth, height / 2),
    place("source-left", "source", Position.Left, 0, height / 2),
    place("source-right", "source", Position.Right, graphNodeWidth, height / 2),
    place("source-bottom", "source", Position.Bottom, graphNodeWidth / 2, height),
  ];
  handlesByHeight.set(height, handles);
  return handles;
}

function cardOf(data: CardData, position: { x: number; y: number }, selected: boolean, hidden: boolean): CardNode {
  const height = graphNodeHeight(data.node, data.titleOnly);
  return {
    id: data.node.nodeId,
    type: "ua-node",
    position,
    selected,
    hidden,
    width: graphNodeWidth,
    height,
    measured: { width: graphNodeWidth, height },
    style: { width: graphNodeWidth, height },
    handles: cardHandles(height),
    data,
  };
}

// What a card draws of its node: a node entry that only moved (an arrange, a drag's end) draws
// the same card, so its data is kept and the card is not rendered again.
function sameContent(a: VisibleNode, b: VisibleNode): boolean {
  return a === b || (a.seed === b.seed && a.record === b.record && a.loading === b.loading && a.error === b.error);
}

function ReferenceRow({
  reference,
  shown,
  methods,
  actions,
}: {
  reference: GraphReference;
  shown: boolean;
  methods: boolean;
  actions: NodeActions;
}) {
  const label = referenceLabel(reference);
  const name = reference.other.displayName || reference.other.browseName || stripNamespaceZero(reference.other.nodeId);
  const tooltip =
    label + " → " + name + " — " + graphNodeClassName(reference.other.nodeClass) + " · " + stripNamespaceZero(reference.other.nodeId);
  return (
    <div
      className="xq-graph-member-row nodrag nopan"
      title={tooltip}
      onDoubleClick={(event) => {
        event.stopPropagation();
        actions.open(reference.other);
      }}
    >
      <span className="xq-graph-member-reference">{label}</span>
      <span className="xq-graph-member-name xq-mono">{name}</span>
      {methods ? (
        <MethodCallButton name={name} className="xq-graph-reference-toggle nodrag nopan" onCall={() => actions.call(reference.other, reference.ownerNodeId)} />
      ) : null}
      <Tooltip title={shown ? "Fold reference back in" : "Show node in graph"}>
        <IconButton
          size="small"
          className="xq-graph-reference-toggle nodrag nopan"
          aria-label={shown ? "Fold " + name + " back in" : "Show " + name + " in graph"}
          aria-expanded={shown}
          onClick={(event) => {
            event.stopPropagation();
            actions.toggleReference(reference);
          }}
        >
          <ChevronRightIcon className={shown ? "xq-graph-reference-expanded" : undefined} />
        </IconButton>
      </Tooltip>
    </div>
  );
}

function Compartment({
  section,
  edgeIds,
  actions,
}: {
  section: ReferenceSection;
  edgeIds: ReadonlySet<string>;
  actions: NodeActions;
}) {
  const [offset, setOffset] = useState(0);
  const titleId = useId();
  const count = section.references.length;
  const allShown = section.references.every((reference) => edgeIds.has(reference.id));
  const toggleLabel = (allShown ? "Collapse" : "Expand") + " all " + section.title.toLowerCase();
  const { first, last } = compartmentRowWindow(count, offset);
  const scrollable = count > compartmentVisibleRows;
  return (
    <section className="xq-graph-compartment" aria-labelledby={titleId}>
      <div className="xq-graph-compartment-title">
        <span id={titleId}>{section.title}</span>
        {scrollable ? <span className="xq-graph-compartment-hint">{"↕ Scroll (" + count + ")"}</span> : null}
        <Tooltip title={toggleLabel}>
          <IconButton
            size="small"
            className="xq-graph-reference-toggle nodrag nopan"
            aria-label={toggleLabel}
            aria-expanded={allShown}
            onClick={(event) => {
              event.stopPropagation();
              actions.setExpanded(section.references, !allShown);
            }}
            onDoubleClick={(event) => event.stopPropagation()}
          >
            <ChevronRightIcon className={allShown ? "xq-graph-reference-expanded" : undefined} />
          </IconButton>
        </Tooltip>
      </div>
      <div
        className="xq-graph-compartment-rows nowheel nodrag nopan"
        tabIndex={scrollable ? 0 : undefined}
        aria-label={scrollable ? section.title + ": " + count + " references, scroll for more" : undefined}
        onScroll={(event) => setOffset(event.currentTarget.scrollTop)}
      >
        <div style={{ height: first * compartmentRowHeight }} />
        {section.references.slice(first, last + 1).map((reference) => (
          <ReferenceRow
            key={reference.id}
            reference={reference}
            shown={edgeIds.has(reference.id)}
            methods={section.id === "methods"}
            actions={actions}
          />
        ))}
        <div style={{ height: Math.max(0, count - last - 1) * compartmentRowHeight }} />
      </div>
    </section>
  );
}

const hiddenHandles: ReadonlyArray<[string, "source" | "target", Position]> = [
  ["target-top", "target", Position.Top],
  ["target-left", "target", Position.Left],
  ["target-right", "target", Position.Right],
  ["source-left", "source", Position.Left],
  ["source-right", "source", Position.Right],
];

/**
 * A handle as React Flow's own draws it, without its component: React Flow only reads a
 * handle's place from the element when it measures the card, and the component subscribed each
 * of a card's six handles to the flow's store, so that every step of a pan or zoom ran some
 * 1,500 of those subscriptions over a few hundred cards for handles nobody connects.
 */
function CardHandle({ nodeId, handleId, type, position }: { nodeId: string; handleId: string; type: "source" | "target"; position: Position }) {
  return (
    <div
      data-handleid={handleId}
      data-nodeid={nodeId}
      data-handlepos={position}
      className={"react-flow__handle react-flow__handle-" + position + " nodrag nopan connectablestart connectableend " + type}
    />
  );
}

/**
 * Whether the view is zoomed out below the readable zoom, for the cards and edges that draw
 * less then. One subscription to the flow's store feeds them all, so a pan or zoom step that
 * stays on one side of the readable zoom costs them nothing.
 */
export class ZoomedOutState {
  private readonly listeners = new Set<() => void>();

  constructor(private value: boolean) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly get = (): boolean => this.value;

  set(value: boolean): void {
    if (value === this.value) return;
    this.value = value;
    for (const listener of [...this.listeners]) listener();
  }
}

const notZoomedOut = () => false;
const noSubscription = () => () => undefined;

/**
 * Hands out the drawing of whole cards, a few per frame. A fit or an unfold that brings a few
 * hundred cards into view had them all drawn in one task, their buttons and compartments with
 * them; each card now comes as its outline and title, and its body follows within the frames
 * after, in the order the cards came.
 */
export class CardGate {
  private admitted = 0;
  private frame = 0;
  private readonly waiting = new Set<() => void>();
  // Cards woken and not drawn yet: the next ones wait for them, so that a thread too busy to
  // draw between frames does not gather several frames' cards into one task.
  private readonly woken = new Set<() => void>();

  constructor(private readonly perFrame: number) {}

  /** True when a card may be drawn whole at once, in the budget of the current frame. */
  admit(): boolean {
    if (this.waiting.size > 0 || this.admitted >= this.perFrame) return false;
    this.admitted += 1;
    this.schedule();
    return true;
  }

  /**
   * Calls `wake` in a later frame, when the card's turn has come. The answer is called once the
   * card is drawn whole, or when it goes before: either way its turn is over.
   */
  wait(wake: () => void): () => void {
    this.waiting.add(wake);
    this.schedule();
    return () => {
      this.waiting.delete(wake);
      this.woken.delete(wake);
    };
  }

  dispose(): void {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.waiting.clear();
    this.woken.clear();
  }

  private schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.admitted = 0;
      if (this.woken.size > 0) return this.schedule();
      for (const wake of this.waiting) {
        if (this.admitted >= this.perFrame) break;
        this.waiting.delete(wake);
        this.woken.add(wake);
        this.admitted += 1;
        wake();
      }
      if (this.waiting.size > 0 || this.admitted > 0) this.schedule();
    });
  }
}

function allCardHandles(nodeId: string) {
  return (
    <>
      {hiddenHandles.map(([handleId, type, position]) => (
        <CardHandle key={handleId} nodeId={nodeId} handleId={handleId} type={type} position={position} />
      ))}
      <CardHandle nodeId={nodeId} handleId="source-bottom" type="source" position={Position.Bottom} />
    </>
  );
}

const cardsPerFrame = 16;
// Cards and edges that a fit brings into view in one frame; the rest follow a slice a frame.
const cardsMountedPerFrame = 40;
const edgesMountedPerFrame = 48;
interface HeldItems {
  cards: readonly string[];
  edges: readonly string[];
}
const nothingHeld: HeldItems = { cards: [], edges: [] };
function releaseSlice(held: HeldItems): HeldItems {
  if (held.cards.length <= cardsMountedPerFrame && held.edges.length <= edgesMountedPerFrame) return nothingHeld;
  return { cards: held.cards.slice(cardsMountedPerFrame), edges: held.edges.slice(edgesMountedPerFrame) };
}
function addHeld(current: readonly string[], waiting: readonly string[]): readonly string[] {
  const next = new Set(waiting);
  return [...waiting, ...current.filter((id) => !next.has(id))];
}
// A card's rows are most of its elements (a button, an icon and a tooltip each): a view that
// opened on a dozen cards at their own size drew some 2,000 elements in one frame.
const rowsPerFrame = 4;

const nodeSketchStyles = new Map<number, CSSProperties>();
function nodeSketchStyle(nodeClass: number): CSSProperties {
  let style = nodeSketchStyles.get(nodeClass);
  if (!style) {
    style = {
      position: "absolute",
      inset: 0,
      boxSizing: "border-box",
      background: "var(--xq-graph-node-fill)",
      border: "1px solid var(--xq-graph-node-outline)",
      borderRadius: nodeClass === 2 || nodeClass === 16 ? 10 : 0,
      pointerEvents: "none",
    };
    nodeSketchStyles.set(nodeClass, style);
  }
  return style;
}
interface CardSurroundings {
  /** Whole cards, a few per frame. */
  gate?: CardGate;
  /** Cards' compartments, fewer per frame. */
  rows?: CardGate;
  zoomedOut: ZoomedOutState;
  /** Whether the view is zoomed out so far that the cards' titles are left undrawn. */
  titlesHidden?: ZoomedOutState;
}
const CardContext = createContext<CardSurroundings>({ zoomedOut: new ZoomedOutState(false) });

const UaNode = memo(function UaNode({ id, data }: NodeProps<CardNode>) {
  const { node, titleOnly, edgeIds, actions } = data;
  const { gate, rows: rowsGate, zoomedOut, titlesHidden } = useContext(CardContext);
  const store = useStoreApi();
  // A card that comes into a view zoomed out too far for titles, as the cards that a fit over a
  // large graph brings into view do, is one plain box until the view is readable again or the
  // card takes the focus; then it waits its turn to be drawn whole. Drawn as a sketch with its
  // title's boxes, each of some 200 such cards cost as much in style and layout as in its making,
  // to show specks. The zoom is read from the store: a fit mounts its cards in the render that
  // brings the new zoom, before the pane passes it on.
  const [mountedFar] = useState(() => titlesHidden !== undefined && zoomedFar(store.getState()));
  // The box's line is as thick as the outline's, which the page draws 1 px wide at any zoom.
  const [boxLine] = useState(() => (mountedFar ? Math.round(2 / store.getState().transform[2]) / 2 : 1));
  const [near, setNear] = useState(!mountedFar);
  const [whole, setWhole] = useState(() => near && (gate?.admit() ?? true));
  const stillFar = useSyncExternalStore(titlesHidden?.subscribe ?? noSubscription, near || !titlesHidden ? notZoomedOut : titlesHidden.get);
  // Read afresh: a card mounted by a fit was rendered with the pane's zoom from before the fit.
  useEffect(() => {
    if (!near && !titlesHidden?.get()) setNear(true);
  }, [near, stillFar, titlesHidden]);
  // The cleanup runs once the card was drawn whole, or when it goes: its turn is over then.
  useEffect(() => {
    if (whole || !near || !gate) return;
    return gate.wait(() => setWhole(true));
  }, [whole, near, gate]);
  // A card's compartments come after its outline, a few cards' in each frame. A card that comes
  // into a view zoomed out too far to read them makes none: the style sheet would leave them
  // undrawn, and making them was most of the cost of each card that a pan or zoom over a few
  // hundred cards brings into view. They come once the view is readable, or at once when the
  // card takes the focus; made, they stay.
  // The zoom is read from the store here too: the pane's state is still the zoom before a fit
  // while the fit mounts its cards, which made rows that the style sheet left undrawn.
  const [rows, setRows] = useState(() => whole && store.getState().transform[2] >= readableZoom && (rowsGate?.admit() ?? true));
  const far = useSyncExternalStore(zoomedOut.subscribe, rows ? notZoomedOut : zoomedOut.get);
  const shellRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (rows || !whole || far || zoomedOut.get()) return;
    if (!rowsGate || rowsGate.admit()) {
      setRows(true);
      return;
    }
    return rowsGate.wait(() => setRows(true));
  }, [rows, whole, far, rowsGate, zoomedOut]);
  useEffect(() => {
    const flowNode = shellRef.current?.parentElement;
    if (rows || !flowNode) return;
    const focused = () => {
      setNear(true);
      setWhole(true);
      setRows(true);
    };
    flowNode.addEventListener("focusin", focused);
    return () => flowNode.removeEventListener("focusin", focused);
  }, [rows]);
  const [menu, setMenu] = useState<{ left: number; top: number } | null>(null);
  // The node menu is made on its first opening: a closed menu in each of hundreds of cards cost
  // a popover's render whenever the cards render, as they all do at every step of an unfold.
  const [menuMade, setMenuMade] = useState(false);
  const nodeClass = node.seed.nodeClass;
  const height = graphNodeHeight(node, titleOnly);
  const name = node.seed.displayName || node.seed.browseName || stripNamespaceZero(node.nodeId);
  const idText = stripNamespaceZero(node.nodeId);
  const canLoad = !node.record && !node.loading && !node.seed.isRemote;
  const loadLabel = node.error ? "Retry references" : "Load references";
  const openMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setMenuMade(true);
    setMenu({ left: event.clientX + 2, top: event.clientY - 6 });
  };
  const nodeMenu = menuMade ? (
    <Menu
      open={menu !== null}
      onClose={() => setMenu(null)}
      anchorReference="anchorPosition"
      anchorPosition={menu ?? undefined}
      slotProps={{ list: { dense: true, "aria-label": "Graph node actions" } }}
    >
      {canLoad ? (
        <MenuItem
          onClick={() => {
            setMenu(null);
            actions.loadReferences(node.nodeId);
          }}
        >
          {loadLabel}
        </MenuItem>
      ) : null}
      <MenuItem
        onClick={() => {
          setMenu(null);
          actions.remove(node.nodeId);
        }}
      >
        Remove from graph
      </MenuItem>
    </Menu>
  ) : null;
  if (mountedFar && !whole) {
    // The box is the shell itself, left in the flow, and the card inside keeps only its name:
    // none of it is positioned, so it adds no layer of its own to the page. The handles stay, as
    // React Flow measures them with the card.
    return (
      <div
        ref={shellRef}
        className="xq-graph-node-shell xq-graph-node-box"
        data-node-class={nodeClass}
        style={{ ["--xq-graph-box-line" as string]: boxLine + "px" }}
        onContextMenu={openMenu}
      >
        {allCardHandles(id)}
        <article className="xq-graph-card" aria-label={name} aria-busy={node.loading || undefined} />
        {nodeMenu}
      </div>
    );
  }
  return (
    <div
      ref={shellRef}
      className="xq-graph-node-shell"
      data-node-class={nodeClass}
      style={{ ["--xq-graph-body-inset" as string]: graphBodyInset(nodeClass) + "px" }}
      onContextMenu={openMenu}
    >
      {whole ? (
        <GraphNodeFrame nodeClass={nodeClass} height={height} />
      ) : (
        // Until its turn the card is a plain box: its outline's canvases were the larger part
        // of drawing the cards a fit brings into view.
        <div aria-hidden className="xq-graph-node-sketch" style={nodeSketchStyle(nodeClass)} />
      )}
      {/* The handles come with the sketch too: React Flow reads a card's handles from its
          elements whenever it measures the card, and a card measured as a sketch without them
          lost every edge until it was mounted again. */}
      {hiddenHandles.map(([handleId, type, position]) => (
        <CardHandle key={handleId} nodeId={id} handleId={handleId} type={type} position={position} />
      ))}
      <article className="xq-graph-card" aria-label={name} aria-busy={node.loading || undefined}>
        <header className="xq-graph-card-header">
          <div className="xq-graph-card-heading">
            <strong title={name}>{name}</strong>
            <span className="xq-mono" title={idText}>
              {idText}
            </span>
          </div>
        </header>
        {titleOnly || !whole ? null : (
          <>
            {node.loading ? (
              <div className="xq-graph-card-status">
                <CircularProgress size={16} aria-label="Loading references" /> Loading references…
              </div>
            ) : null}
            {node.error ? <div className="xq-graph-card-error">{node.error}</div> : null}
            {canLoad ? (
              <Button
                size="small"
                className="nodrag nopan"
                onClick={(event) => {
                  event.stopPropagation();
                  actions.loadReferences(node.nodeId);
                }}
              >
                {loadLabel}
              </Button>
            ) : null}
            {node.record && rows
              ? referenceSections(node.record).map((section) => (
                  <Compartment key={section.id} section={section} edgeIds={edgeIds} actions={actions} />
                ))
              : null}
          </>
        )}
      </article>
      <CardHandle nodeId={id} handleId="source-bottom" type="source" position={Position.Bottom} />
      {nodeMenu}
    </div>
  );
// React Flow hands a card its position too: a card whose data stayed is not drawn again when
// it only moved.
}, (before, after) => before.id === after.id && before.data === after.data);

// ---- Edges --------------------------------------------------------------------------------

const edgeHitWidth = 20;
const edgeHitStyle: CSSProperties = { visibility: "hidden", pointerEvents: "stroke" };

function routePath(route: EdgeRoute): string {
  return route.sections
    .map((section) => section.map((point, index) => (index === 0 ? "M" : "L") + point.x + " " + point.y).join(" "))
    .join(" ");
}

const UaEdge = memo(function UaEdge(props: EdgeProps<ReferenceEdge>) {
  const { id, data, selected } = props;
  const unique = useId();
  const ids = edgeMarkerIds(id, unique);
  const markers = data?.markers ?? {};
  // Zoomed out too far to read, an edge makes no label unless it is selected (the style sheet
  // would leave it undrawn): each label is a portal of its own, made for every edge a pan or
  // zoom brings into view.
  const { zoomedOut } = useContext(CardContext);
  const far = useSyncExternalStore(zoomedOut.subscribe, zoomedOut.get);
  const route = data?.route;
  const [stepPath, stepLabelX, stepLabelY] =
    route && route.label
      ? ["", 0, 0]
      : getSmoothStepPath({
          sourceX: props.sourceX,
          sourceY: props.sourceY,
          sourcePosition: props.sourcePosition,
          targetX: props.targetX,
          targetY: props.targetY,
          targetPosition: props.targetPosition,
        });
  const labelPoint = route?.label ?? { x: stepLabelX, y: stepLabelY };
  const labelHidden = (route?.labelHidden === true || far) && !selected;
  const path = route ? routePath(route) : stepPath;
  return (
    <>
      <defs>
        {markers.start ? <ReferenceMarker id={ids.start} kind={markers.start} selected={selected} /> : null}
        {markers.end ? <ReferenceMarker id={ids.end} kind={markers.end} selected={selected} /> : null}
      </defs>
      <BaseEdge
        id={id}
        path={path}
        markerStart={markers.start ? "url(#" + ids.start + ")" : undefined}
        markerEnd={markers.end ? "url(#" + ids.end + ")" : undefined}
        interactionWidth={0}
      />
      {/* The wide band that takes the pointer is hit but never painted: drawn with no opacity,
          as it came with the edge, it was still stroked in every frame, and over a few hundred
          edges that cost about as much as drawing the edges. */}
      <path d={path} fill="none" strokeWidth={edgeHitWidth} className="react-flow__edge-interaction" style={edgeHitStyle} />
      {labelHidden || !props.label ? null : (
        // Drawn in the page rather than in the edge's own SVG: a text in each of hundreds of
        // SVG canvases was laid out again for every edge an unfold added.
        <EdgeLabelRenderer>
          <div
            className={selected ? "xq-graph-edge-label xq-graph-edge-label-selected" : "xq-graph-edge-label"}
            style={{ ...props.labelStyle, transform: `translate(-50%, -50%) translate(${labelPoint.x}px, ${labelPoint.y}px)` }}
          >
            {props.label}
          </div>
        </EdgeLabelRenderer>
      )}
    </>
  );
});

const nodeTypes = { "ua-node": UaNode };
const edgeTypes = { "ua-edge": UaEdge };

// ---- Pane ---------------------------------------------------------------------------------

interface LocalNode {
  drag?: { x: number; y: number };
  selected: boolean;
}

interface PendingArrange {
  all: boolean;
  ids: Set<string>;
}

function mergePending(pending: PendingArrange | undefined, movable: ReadonlySet<string> | null | undefined): PendingArrange {
  if (!movable || pending?.all) return { all: true, ids: new Set() };
  const ids = new Set(pending?.ids ?? []);
  for (const id of movable) ids.add(id);
  return { all: false, ids };
}

function readColor(style: CSSStyleDeclaration, name: string): string {
  return style.getPropertyValue(name).trim();
}

function DisconnectedGraphPane() {
  return (
    <div className="xq-graph-pane">
      <div className="xq-empty-pane">
        <div>
          <Typography variant="body2" color="text.secondary">
            Connect to a server to visualize its address space.
          </Typography>
          <GraphLegendButton />
        </div>
      </div>
    </div>
  );
}

function GraphFlow({ workspace, enabled, onOpen, onCall, showRequest, onShowHandled }: GraphPaneProps) {
  const theme = useTheme();
  const flow = useReactFlow<CardNode, ReferenceEdge>();
  const nodesInitialized = useNodesInitialized();
  const far = useStore(zoomedOut);
  const titlesHidden = useStore(zoomedFar);
  const [zoomedOutState] = useState(() => new ZoomedOutState(far));
  useLayoutEffect(() => zoomedOutState.set(far), [far, zoomedOutState]);
  const [titlesHiddenState] = useState(() => new ZoomedOutState(titlesHidden));
  useLayoutEffect(() => titlesHiddenState.set(titlesHidden), [titlesHidden, titlesHiddenState]);
  const snapshot = useSyncExternalStore(
    useShownSubscription(useCallback((listener: () => void) => workspace.subscribe(listener), [workspace])),
    () => workspace.getSnapshot(),
  );
  const macos = isMacPlatform(window.xqPlatform, navigator.platform ?? "");
  const modifier = macos ? "Meta" : "Control";

  const localRef = useRef(new Map<string, LocalNode>());
  const [localVersion, bumpLocal] = useReducer((value: number) => value + 1, 0);
  const pendingRef = useRef<PendingArrange | undefined>(undefined);
  const runningRef = useRef(false);
  const draggingRef = useRef(false);
  const mountedRef = useRef(true);
  const abortRef = useRef<AbortController | undefined>(undefined);
  const fittedRef = useRef(false);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const [toolbarHeight, setToolbarHeight] = useState(defaultToolbarHeight);
  useEffect(() => {
    const toolbar = toolbarRef.current;
    if (!toolbar || typeof ResizeObserver === "undefined") return;
    // The height comes with the observer's entry, measured in the layout just done: read from
    // the element, it forced a second layout of the whole canvas in the task that lays out a
    // Graph pane made ahead, after React Flow's own observers had changed it (12-26 ms).
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.borderBoxSize?.[0];
      const height = box ? Math.round(box.blockSize) : toolbar.offsetHeight;
      setToolbarHeight(height || defaultToolbarHeight);
    });
    observer.observe(toolbar);
    return () => observer.disconnect();
  }, []);
  const fitOptions = useMemo(() => fitOptionsBelow(toolbarHeight), [toolbarHeight]);
  const paneRef = useRef<HTMLDivElement>(null);
  const store = useStoreApi<CardNode, ReferenceEdge>();
  // A fit below the toolbar that also keeps the cards out from under the minimap. Given the
  // card the user asked to see, the view goes to that card when the fit cannot show it.
  // A fit asked while the canvas has no size yet (the pane made before it is laid out) waits
  // for it: fitted to nothing, the view fell to the smallest zoom, away from every card.
  const unsizedFitRef = useRef<{ shownId?: string } | undefined>(undefined);
  const canvasSized = useStore((state) => state.width > 0 && state.height > 0);
  // Cards and edges a fit brought into view that wait, hidden, for their frame (itemsToHold),
  // nearest the middle of the view first; the view itself changes once the store holds them back.
  const [held, setHeld] = useState<HeldItems>(nothingHeld);
  const heldFitRef = useRef<(() => Promise<void>) | undefined>(undefined);
  const fitCards = useCallback((shownId?: string): Promise<boolean> => {
    const { width, height, transform } = store.getState();
    if (width === 0 || height === 0) {
      unsizedFitRef.current = { shownId };
      return Promise.resolve(false);
    }
    const rectOf = (node: CardNode) => ({
      x: node.position.x,
      y: node.position.y,
      width: node.measured?.width ?? 0,
      height: node.measured?.height ?? 0,
    });
    // A card held back for a later frame is hidden from React Flow, not from the fit.
    const measured = (node: CardNode) => !!node.measured?.width && !!node.measured?.height;
    const placed = flow.getNodes().filter(measured);
    const cards = placed.map(rectOf);
    const gap = 8;
    const corner = { width: minimapSize.width + minimapMargin + gap, height: minimapSize.height + minimapMargin + gap };
    const canvas = { width, height };
    const padding = fitPaddingClearOfCorner(
      cards,
      canvas,
      { top: toolbarTop + toolbarHeight + 16, right: width * 0.06, bottom: height * 0.06, left: width * 0.06 },
      corner,
      fitOptions.maxZoom,
    );
    const shown = shownId === undefined ? undefined : flow.getNode(shownId);
    const view = shown && measured(shown) ? viewShowingCard(cards, rectOf(shown), canvas, padding, fitOptions.maxZoom) : undefined;
    const paddingText = { top: `${padding.top}px`, right: `${padding.right}px`, bottom: `${padding.bottom}px`, left: `${padding.left}px` } as const;
    const apply = () =>
      view ? flow.setViewport(view) : flow.fitView({ ...fitOptions, padding: paddingText, includeHiddenNodes: true });
    if (cards.length === 0) return apply();
    const target = view ?? getViewportForBounds(boundsOf(cards), width, height, fitMinZoom, fitOptions.maxZoom, paddingText);
    const [x, y, zoom] = transform;
    const from = { x, y, zoom };
    const boxes = new Map(placed.map((node) => [node.id, rectOf(node)]));
    const cardsWaiting = itemsToHold(
      placed.map((node) => ({ id: node.id, ...rectOf(node) })),
      from,
      target,
      canvas,
      cardsMountedPerFrame,
    );
    const edgeBoxes: ViewItem[] = [];
    for (const edge of store.getState().edges) {
      const source = boxes.get(edge.source);
      const other = boxes.get(edge.target);
      if (source && other) edgeBoxes.push({ id: edge.id, ...boundsOf([source, other]) });
    }
    const edgesWaiting = itemsToHold(edgeBoxes, from, target, canvas, edgesMountedPerFrame);
    if (cardsWaiting.length === 0 && edgesWaiting.length === 0) return apply();
    setHeld((current) => ({ cards: addHeld(current.cards, cardsWaiting), edges: addHeld(current.edges, edgesWaiting) }));
    // React Flow fits at the next handing over of the cards, which is the one that holds them
    // back; asked only then, the fit that the Fit View button queues itself came first, without
    // the held cards, and its view mounted the first of them at a zoom between the two.
    const fitted = view ? undefined : apply();
    return new Promise<boolean>((resolve) => {
      heldFitRef.current = () =>
        (fitted ?? apply()).then(
          (done) => resolve(done),
          () => resolve(false),
        );
    });
  }, [flow, store, fitOptions, toolbarHeight]);
  // Runs after React Flow's own effects have handed the held cards to its store, so the view
  // that brings them in mounts only those not held. The next slice comes in the frame after the
  // view changed, or a quarter of a second on if the view never reports its change (a canvas
  // going away meanwhile): no card stays hidden.
  useEffect(() => {
    const fit = heldFitRef.current;
    heldFitRef.current = undefined;
    const holding = held !== nothingHeld;
    if (!fit && !holding) return;
    let frame = 0;
    let after = 0;
    let fallback = 0;
    let released = false;
    const release = () => {
      if (released || !holding) return;
      released = true;
      clearTimeout(fallback);
      // After the frame is drawn, in a task of its own: released in the next frame's callbacks,
      // each slice ran on from the frame before without a pause, and made one long task of all.
      frame = requestAnimationFrame(() => {
        after = window.setTimeout(() => setHeld(releaseSlice), 0);
      });
    };
    if (fit) {
      fallback = window.setTimeout(release, 250);
      void fit().then(release);
    } else release();
    return () => {
      released = true;
      clearTimeout(fallback);
      clearTimeout(after);
      cancelAnimationFrame(frame);
    };
  }, [held]);
  useEffect(() => {
    const waiting = unsizedFitRef.current;
    if (!canvasSized || !waiting) return;
    unsizedFitRef.current = undefined;
    void fitCards(waiting.shownId);
  }, [canvasSized, fitCards]);
  const lastShowRef = useRef<GraphShowRequest | null | undefined>(undefined);
  // The card of the show whose view waits for its arrangement.
  const fitAfterArrangeRef = useRef<string | undefined>(undefined);
  const rememberedSelectionRef = useRef<Set<string>>(new Set());
  const presetRef = useRef<Set<string> | undefined>(undefined);
  const [arranging, setArranging] = useState(false);
  const [toolbarError, setToolbarError] = useState("");
  const [exporting, setExporting] = useState(false);
  const [exportError, setExportError] = useState("");
  const [exportMenu, setExportMenu] = useState<HTMLElement | null>(null);
  // Made on its first opening and then kept.
  const [exportMenuMade, setExportMenuMade] = useState(false);
  if (exportMenu && !exportMenuMade) setExportMenuMade(true);

  const [gate] = useState(() => new CardGate(cardsPerFrame));
  const [rowsGate] = useState(() => new CardGate(rowsPerFrame));
  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      abortRef.current?.abort();
      gate.dispose();
      rowsGate.dispose();
    };
  }, [gate, rowsGate]);
  const cardContext = useMemo(
    () => ({ gate, rows: rowsGate, zoomedOut: zoomedOutState, titlesHidden: titlesHiddenState }),
    [gate, rowsGate, zoomedOutState, titlesHiddenState],
  );

  const arrangeRef = useRef<(movable?: ReadonlySet<string> | null, queue?: boolean) => void>(() => undefined);
  const arrange = useCallback((movable?: ReadonlySet<string> | null, queue = true) => arrangeRef.current(movable, queue), []);
  arrangeRef.current = (movable, queue = true) => {
    if (queue) pendingRef.current = mergePending(pendingRef.current, movable);
    if (draggingRef.current || runningRef.current || !pendingRef.current) return;
    runningRef.current = true;
    setArranging(true);
    setToolbarError("");
    void (async () => {
      let controller: AbortController | undefined;
      try {
        while (pendingRef.current && mountedRef.current) {
          const taken = pendingRef.current;
          pendingRef.current = undefined;
          const request = restrictLayout(workspace.getSnapshot(), taken.all ? null : taken.ids);
          if (request.nodes.length === 0) break;
          controller = new AbortController();
          abortRef.current = controller;
          const layout = await layoutGraph(request, controller.signal);
          if (!mountedRef.current || draggingRef.current || controller.signal.aborted) break;
          // Refused: the graph changed while the worker ran; the same nodes go round again.
          if (!workspace.applyLayout(layout)) pendingRef.current = mergePending(pendingRef.current, taken.all ? null : taken.ids);
        }
      } catch (error) {
        if (mountedRef.current && !controller?.signal.aborted) setToolbarError(errorText(error));
      } finally {
        if (abortRef.current === controller) abortRef.current = undefined;
        runningRef.current = false;
        if (mountedRef.current) {
          setArranging(false);
          if (pendingRef.current && !draggingRef.current) arrangeRef.current(undefined, false);
        }
      }
    })();
  };

  const arrangeNew = useCallback(
    (before: ReadonlySet<string>) => {
      const movable = new Set(workspace.getSnapshot().nodes.map((node) => node.nodeId).filter((id) => !before.has(id)));
      if (movable.size > 0) arrange(movable);
    },
    [workspace, arrange],
  );

  const visibleIds = useCallback(() => new Set(workspace.getSnapshot().nodes.map((node) => node.nodeId)), [workspace]);

  const setExpanded = useCallback(
    (references: readonly GraphReference[], expand: boolean) => {
      const before = visibleIds();
      workspace.setReferencesExpanded(references, expand).then(
        (finished) => {
          if (finished && expand) arrangeNew(before);
        },
        (error: unknown) => setToolbarError(errorText(error)),
      );
    },
    [workspace, visibleIds, arrangeNew],
  );

  const onOpenRef = useRef(onOpen);
  const onCallRef = useRef(onCall);
  onOpenRef.current = onOpen;
  onCallRef.current = onCall;

  const actions = useMemo<NodeActions>(
    () => ({
      open: (node) => onOpenRef.current?.(node),
      call: (method, objectNodeId) => onCallRef.current?.(method, objectNodeId),
      toggleReference: (reference) => {
        const shown = workspace.getSnapshot().edges.some((edge) => edge.id === reference.id);
        setExpanded([reference], !shown);
      },
      setExpanded,
      remove: (nodeId) => {
        workspace.removeNode(nodeId);
        localRef.current.delete(nodeId);
        bumpLocal();
      },
      loadReferences: (nodeId) => {
        workspace.loadNodeReferences(nodeId).catch((error: unknown) => setToolbarError(errorText(error)));
      },
    }),
    [workspace, setExpanded],
  );

  // Leaving the connection drops what was queued and what was selected. A later connection
  // fits its first content again, unless the workspace kept the cards of a lost connection
  // being retried: those come back where the user left them, in the view the user had.
  const keptCards = !enabled && snapshot.nodes.length > 0;
  useEffect(() => {
    if (enabled) return;
    pendingRef.current = undefined;
    fitAfterArrangeRef.current = undefined;
    rememberedSelectionRef.current = new Set();
    presetRef.current = undefined;
    abortRef.current?.abort();
    if (!keptCards) fittedRef.current = false;
  }, [enabled, keptCards]);

  useEffect(() => {
    if (enabled && snapshot.nodes.length === 0) workspace.ensureInitialNodes();
  }, [enabled, snapshot.nodes.length, workspace]);

  useEffect(() => {
    if (!enabled || !showRequest || showRequest === lastShowRef.current) return;
    lastShowRef.current = showRequest;
    onShowHandled?.();
    const before = visibleIds();
    const shownId = normalizeNodeId(showRequest.node.nodeId);
    workspace.showTreeNode(showRequest.node, showRequest.parent).then(
      () => {
        arrangeNew(before);
        // The fit waits for the arrangement: fitted where the card was first put, the view
        // missed it whenever the layout moved it, and the user saw nothing come.
        if (runningRef.current || pendingRef.current) fitAfterArrangeRef.current = shownId;
        else void fitCards(shownId);
      },
      (error: unknown) => setToolbarError(errorText(error)),
    );
  }, [enabled, showRequest, onShowHandled, workspace, visibleIds, arrangeNew, fitCards]);

  useEffect(() => {
    const shownId = fitAfterArrangeRef.current;
    if (shownId === undefined || arranging) return;
    fitAfterArrangeRef.current = undefined;
    // In the frame after the arrangement's: drawn in the task that applied the arrangement, the
    // fit and the cards it brings into view made one task of both.
    requestAnimationFrame(() => {
      if (mountedRef.current) void fitCards(shownId);
    });
  }, [arranging, snapshot, fitCards]);

  useEffect(() => {
    if (fittedRef.current || !nodesInitialized || snapshot.nodes.length < 2) return;
    if (snapshot.nodes.some((node) => node.loading)) return;
    fittedRef.current = true;
    void fitCards();
  }, [nodesInitialized, snapshot, fitCards]);

  const dragging = [...localRef.current.values()].some((local) => local.drag);

  // Cards and edges whose inputs did not change keep their objects from the last render, so
  // React Flow keeps their internals and the memoised cards and edges skip their render: an
  // unfold step or a fit then costs the cards it changed, not every card on the canvas.
  const cardCache = useRef(new Map<string, CardNode>());
  const nodes = useMemo<CardNode[]>(
    () => {
      const shown = new Set(snapshot.edges.map((edge) => edge.id));
      const waiting = new Set(held.cards);
      const previous = cardCache.current;
      const next = new Map<string, CardNode>();
      const cards = snapshot.nodes.map((node) => {
        const local = localRef.current.get(node.nodeId);
        const before = previous.get(node.nodeId);
        const edgeIds = shownReferences(node, shown, before?.data.edgeIds);
        const position = local?.drag ?? { x: node.x, y: node.y };
        const selected = local?.selected ?? false;
        const hidden = waiting.has(node.nodeId);
        const data =
          before &&
          sameContent(before.data.node, node) &&
          before.data.titleOnly === snapshot.titleOnly &&
          before.data.edgeIds === edgeIds &&
          before.data.actions === actions
            ? before.data
            : { node, titleOnly: snapshot.titleOnly, edgeIds, actions };
        const card =
          before &&
          before.data === data &&
          before.selected === selected &&
          before.hidden === hidden &&
          before.position.x === position.x &&
          before.position.y === position.y
            ? before
            : cardOf(data, position, selected, hidden);
        next.set(node.nodeId, card);
        return card;
      });
      cardCache.current = next;
      return cards;
    },
    // localVersion stands for the contents of localRef.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [snapshot, actions, localVersion, held],
  );

  const edgeCache = useRef(new Map<string, ReferenceEdge>());
  const [selectedEdges, setSelectedEdges] = useState<ReadonlySet<string>>(() => new Set());
  const edgeLabelStyle = useMemo<CSSProperties>(
    () => ({
      position: "absolute",
      color: theme.palette.text.primary,
      fontSize: 11,
      lineHeight: "13px",
      whiteSpace: "nowrap",
      background: alpha(theme.palette.background.paper, 0.92),
      padding: edgeLabelPadding[1] + "px " + edgeLabelPadding[0] + "px",
      borderRadius: 3,
      pointerEvents: "none",
    }),
    [theme],
  );
  const edges = useMemo<ReferenceEdge[]>(() => {
    const positions = new Map(nodes.map((node) => [node.id, node.position.x]));
    const waiting = new Set(held.edges);
    const cardsWaiting = new Set(held.cards);
    const previous = edgeCache.current;
    const next = new Map<string, ReferenceEdge>();
    const result: ReferenceEdge[] = [];
    for (const edge of snapshot.edges) {
      const sourceX = positions.get(edge.sourceNodeId);
      const targetX = positions.get(edge.targetNodeId);
      if (sourceX === undefined || targetX === undefined) continue;
      const sides = handleSides(edge, sourceX, targetX);
      const route = dragging ? undefined : edge.route;
      const label = snapshot.hideReferenceLabels ? undefined : edge.label;
      const before = previous.get(edge.id);
      const selected = selectedEdges.has(edge.id);
      // An edge comes with its cards, never before them: React Flow draws an edge to a hidden
      // card from the card's handles, so it pointed at nothing until the card's frame.
      const hidden = waiting.has(edge.id) || cardsWaiting.has(edge.sourceNodeId) || cardsWaiting.has(edge.targetNodeId);
      const made =
        before &&
        (before.selected ?? false) === selected &&
        (before.hidden ?? false) === hidden &&
        before.data?.edge === edge &&
        before.data.route === route &&
        before.label === label &&
        before.sourceHandle === "source-" + sides.source &&
        before.targetHandle === "target-" + sides.target &&
        before.labelStyle === edgeLabelStyle
          ? before
          : {
              id: edge.id,
              source: edge.sourceNodeId,
              target: edge.targetNodeId,
              sourceHandle: "source-" + sides.source,
              targetHandle: "target-" + sides.target,
              type: "ua-edge" as const,
              data: { edge, route, markers: referenceMarkers(edge) },
              label,
              selected,
              hidden,
              ariaLabel: edge.label,
              className: "xq-graph-edge xq-graph-edge-" + edge.kind,
              labelStyle: edgeLabelStyle,
            };
      next.set(edge.id, made);
      result.push(made);
    }
    edgeCache.current = next;
    return result;
  }, [snapshot, nodes, dragging, edgeLabelStyle, selectedEdges, held]);

  // The edges are handed over with their selection: without it a click on an edge selected
  // nothing, so an edge was never drawn selected and a label hidden for want of room never
  // showed.
  const onEdgesChange = useCallback((changes: EdgeChange<ReferenceEdge>[]) => {
    setSelectedEdges((current) => {
      let next: Set<string> | undefined;
      for (const change of changes) {
        if (change.type !== "select" && change.type !== "remove") continue;
        const wanted = change.type === "select" && change.selected;
        if (current.has(change.id) === wanted) continue;
        next ??= new Set(current);
        if (wanted) next.add(change.id);
        else next.delete(change.id);
      }
      return next ?? current;
    });
  }, []);

  const onNodesChange = useCallback(
    (changes: NodeChange<CardNode>[]) => {
      const next = new Map(localRef.current);
      const finished = new Map<string, { x: number; y: number }>();
      for (const change of changes) {
        if (change.type === "add" || change.type === "replace") continue;
        const id = change.id;
        const local = { ...(next.get(id) ?? { selected: false }) };
        if (change.type === "remove") {
          next.delete(id);
          continue;
        }
        if (change.type === "select") local.selected = change.selected || (presetRef.current?.has(id) ?? false);
        if (change.type === "position") {
          if (change.dragging && change.position) local.drag = { ...change.position };
          else {
            const position = change.position ?? local.drag;
            if (position) finished.set(normalizeNodeId(id), position);
            local.drag = undefined;
          }
        }
        next.set(id, local);
      }
      localRef.current = next;
      bumpLocal();
      if (finished.size > 0) workspace.setPositions(finished);
    },
    [workspace],
  );

  const abortLayout = useCallback(() => abortRef.current?.abort(), []);

  const reset = () => {
    pendingRef.current = undefined;
    abortLayout();
    fittedRef.current = false;
    workspace.clear();
    localRef.current = new Map();
    bumpLocal();
    setHeld(nothingHeld);
    setSelectedEdges(new Set());
    workspace.ensureInitialNodes();
  };

  const cancel = () => {
    workspace.cancelExpansion();
    pendingRef.current = undefined;
    abortLayout();
  };

  const exportAs = async (format: GraphExportFormat) => {
    setExportMenu(null);
    setExporting(true);
    setExportError("");
    try {
      const current = workspace.getSnapshot();
      const style = getComputedStyle(document.documentElement);
      const { exportGraph } = await import("./graph-export");
      await exportGraph(current, format, {
        background: theme.palette.background.default,
        node: readColor(style, "--xq-graph-node-fill"),
        outline: readColor(style, "--xq-graph-node-outline"),
        text: readColor(style, "--xq-graph-node-text"),
        shadow: readColor(style, "--xq-graph-node-shadow"),
        line: readColor(style, "--xq-graph-line"),
      });
    } catch (error) {
      if (mountedRef.current) setExportError(errorText(error));
    } finally {
      if (mountedRef.current) setExporting(false);
    }
  };

  // The canvas is made again only when what it shows changes: the toolbar's own state (a menu,
  // the export's progress) re-rendered React Flow and, through its new handlers, every card.
  const canvas = useMemo(
    () => (
      <CardContext.Provider value={cardContext}>
        <ReactFlow<CardNode, ReferenceEdge>
          nodes={nodes}
          edges={edges}
          nodeTypes={nodeTypes}
          edgeTypes={edgeTypes}
          onNodesChange={onNodesChange}
          onEdgesChange={onEdgesChange}
          onNodeDragStart={() => {
            abortLayout();
            draggingRef.current = true;
            pendingRef.current = undefined;
          }}
          onNodeDragStop={() => {
            draggingRef.current = false;
            arrange(undefined, false);
          }}
          onNodeClick={(event, node) => {
            if (!event.shiftKey && !(macos ? event.metaKey : event.ctrlKey)) onOpenRef.current?.(node.data.node.seed);
          }}
          onSelectionStart={(event) => {
            if (macos ? event.metaKey : event.ctrlKey) presetRef.current = new Set(rememberedSelectionRef.current);
          }}
          onSelectionEnd={() => {
            presetRef.current = undefined;
          }}
          proOptions={{ hideAttribution: true }}
          colorMode={theme.palette.mode}
          minZoom={fitMinZoom}
          maxZoom={2.5}
          fitView
          fitViewOptions={fitOptions}
          nodesConnectable={false}
          onlyRenderVisibleElements
          deleteKeyCode={null}
          selectionOnDrag
          selectionKeyCode="Shift"
          multiSelectionKeyCode={[modifier, "Shift"]}
          selectionMode={SelectionMode.Partial}
          panOnScroll
          panOnDrag={panButtons}
          zoomOnDoubleClick={false}
        >
          <Background variant={BackgroundVariant.Dots} gap={18} size={1} />
          <Controls position="bottom-left" showInteractive={false} fitViewOptions={fitOptions} onFitView={() => void fitCards()} />
          <MiniMap
            style={minimapStyle}
            pannable
            zoomable
            nodeColor={theme.xq.navigation}
            maskColor={alpha(theme.palette.background.default, 0.62)}
          />
          {/* The edge labels' layer is there from the start: React listens to a portal's container
              for every event as its first portal comes, wheel events among them, and that
              restyled the whole window in the step that drew the first label. Made with the
              canvas, its listeners come with the canvas's own. */}
          <EdgeLabelRenderer>{null}</EdgeLabelRenderer>
        </ReactFlow>
      </CardContext.Provider>
    ),
    [nodes, edges, onNodesChange, onEdgesChange, abortLayout, arrange, macos, modifier, theme, fitOptions, fitCards, cardContext],
  );

  // The canvas's and the minimap's wheel listeners are bound once, as they are first added in the
  // canvas's making, and kept (wheel-listeners.ts): rebound, each restyled the whole window.
  // Layout effects run before React Flow's own effects bind them.
  const canvasShown = enabled || keptCards;
  useLayoutEffect(() => {
    if (!canvasShown) return;
    paneRef.current?.querySelectorAll(".react-flow__renderer, .react-flow__minimap-svg").forEach(holdWheelListeners);
  }, [canvasShown]);

  if (!canvasShown) return <DisconnectedGraphPane />;

  const noNodes = snapshot.nodes.length === 0;
  const expansion = snapshot.expansion;
  return (
    // The kept cards of a connection being retried stay in view and take no input until it is
    // back, as the tree's rows do.
    <div
      ref={paneRef}
      className="xq-graph-pane"
      data-zoomed-out={far || undefined}
      data-zoomed-far={titlesHidden || undefined}
      aria-disabled={!enabled || undefined}
      inert={!enabled}
      onPointerDownCapture={() => {
        presetRef.current = undefined;
        rememberedSelectionRef.current = new Set(
          [...localRef.current].filter(([, local]) => local.selected).map(([id]) => id),
        );
      }}
      onPointerCancelCapture={() => {
        presetRef.current = undefined;
      }}
    >
      {/* While the connection is retried its controls look as inert as they are. */}
      <div ref={toolbarRef} className="xq-graph-toolbar" role="toolbar" aria-label="Graph tools" aria-disabled={!enabled || undefined}>
        <Button
          size="small"
          startIcon={<AccountTreeOutlinedIcon fontSize="small" />}
          disabled={!enabled || arranging || noNodes}
          onClick={() => arrange(null)}
        >
          Arrange
        </Button>
        <Button size="small" disabled={!enabled} onClick={reset}>
          Reset
        </Button>
        <FormControlLabel
          control={
            <Checkbox size="small" checked={snapshot.titleOnly} onChange={(event) => workspace.setTitleOnly(event.target.checked)} />
          }
          disabled={!enabled}
          label="Title only"
        />
        <FormControlLabel
          control={
            <Checkbox
              size="small"
              checked={!snapshot.hideReferenceLabels}
              onChange={(event) => workspace.setHideReferenceLabels(!event.target.checked)}
            />
          }
          disabled={!enabled}
          label="Reference labels"
        />
        {arranging ? <CircularProgress size={17} aria-label="Arranging" /> : null}
        {snapshot.nodes.length > labelsOnSelectionThreshold ? (
          <Tooltip title="Reference labels appear on edge selection to keep large graphs readable.">
            <Typography variant="caption" tabIndex={0}>
              Labels on selection
            </Typography>
          </Tooltip>
        ) : null}
        {expansion ? (
          <Typography variant="caption" role="status">
            {"Unfolding " + expansion.completed + " / " + expansion.total}
          </Typography>
        ) : null}
        {expansion || arranging ? (
          <Button size="small" disabled={!enabled} onClick={cancel}>
            Cancel
          </Button>
        ) : null}
        {toolbarError ? (
          <Typography variant="caption" className="xq-graph-toolbar-error" role="alert" title={toolbarError}>
            {toolbarError}
          </Typography>
        ) : null}
        <span className="xq-graph-toolbar-spacer" />
        <GraphLegendButton disabled={!enabled} />
        <Button
          size="small"
          startIcon={<FileDownloadOutlinedIcon fontSize="small" />}
          disabled={!enabled || exporting || arranging || dragging || noNodes}
          aria-haspopup="menu"
          onClick={(event) => setExportMenu(event.currentTarget)}
        >
          {exporting ? "Exporting…" : "Export"}
        </Button>
        {exportMenuMade && (
          <ResidentMenu anchorEl={exportMenu} open={exportMenu !== null} onClose={() => setExportMenu(null)}>
            {(["SVG", "PNG", "PDF"] as const).map((label) => (
              <MenuItem key={label} onClick={() => void exportAs(label.toLowerCase() as GraphExportFormat)}>
                {label}
              </MenuItem>
            ))}
          </ResidentMenu>
        )}
        {exportError ? (
          <Typography variant="caption" className="xq-graph-toolbar-error" role="alert" title={exportError}>
            {exportError}
          </Typography>
        ) : null}
      </div>
      {canvas}
    </div>
  );
}

export function GraphPane(props: Omit<GraphPaneProps, "workspace"> & { workspace: GraphWorkspace | undefined }) {
  // A host that has no workspace to give yet gets the disconnected pane, not a crash.
  if (!props.workspace) return <DisconnectedGraphPane />;
  return (
    <ReactFlowProvider>
      <GraphFlow {...props} workspace={props.workspace} />
    </ReactFlowProvider>
  );
}

export default GraphPane;
