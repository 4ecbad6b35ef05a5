// The exported sheet: the graph on the left, the legend on the right and a faint watermark, drawn
// as plain SVG text with react-dom's static renderer and handed to the native side, which shows
// the save dialog, renders PNG or PDF and writes the file. The drawing uses only the elements and
// attributes the native checker accepts: no scripts, links or references outside the document.
import type { ReactNode } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { Position, getSmoothStepPath } from "@xyflow/react";
import { applicationTokens, fontTokens, torvanVisualTokens } from "../shared/theme";
import { stripNamespaceZero } from "../shared/opcua-text";
import { graphNodeHeight, handleSides, type HandleSide } from "./graph-geometry";
import {
  GraphNodeShape,
  ReferenceMarker,
  graphBodyInset,
  isTypeNodeClass,
  legendRows,
  nodeClassOrder,
  referenceMarkers,
} from "./graph-legend";
import { yieldToEventLoop } from "../shared/event-loop";
import { referenceLabel, referenceSections, type GraphSnapshot, type VisibleEdge, type VisibleNode } from "./graph-model";

export type GraphExportFormat = "svg" | "png" | "pdf";

export interface GraphExportColors {
  background: string;
  node: string;
  outline: string;
  text: string;
  shadow: string;
  line: string;
}

export const sheetMargin = 40;
export const sheetFooter = 88;
export const legendWidth = 420;
export const legendHeight = 590;
export const minimumGraphHeight = 630;
export const exportMessageLimit = 1048576;
export const sheetSizeLimit = 32768;
/** How long the pane waits for the native side's answer before it gives the Export button back. */

const nodeWidth = 280;
const nodeBoxWidth = 290;
const watermarkSize = 48;

const watermarkDocument = `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" width="29.630735" height="29.39909" viewBox="0 0 29.630735 29.39909">
  <sodipodi:namedview id="view" pagecolor="#ffffff" />
  <g inkscape:label="mark" inkscape:groupmode="layer" id="mark" style="fill:#191e28;fill-opacity:1;stroke:none">
    <path sodipodi:nodetypes="ccccc" d="M 3.2,0 H 26.43 A 3.2,3.2 0 0 1 29.63,3.2 V 26.2 A 3.2,3.2 0 0 1 26.43,29.4 H 3.2 A 3.2,3.2 0 0 1 0,26.2 V 3.2 A 3.2,3.2 0 0 1 3.2,0 Z M 4.2,2.6 A 1.6,1.6 0 0 0 2.6,4.2 V 25.2 A 1.6,1.6 0 0 0 4.2,26.8 H 25.43 A 1.6,1.6 0 0 0 27.03,25.2 V 4.2 A 1.6,1.6 0 0 0 25.43,2.6 Z" />
    <path d="M 6.4,7.2 H 10 L 14.8,13.6 19.6,7.2 H 23.2 L 16.6,15.7 23.2,24.2 H 19.6 L 14.8,17.8 10,24.2 H 6.4 L 13,15.7 Z" />
  </g>
</svg>`;

/** The mark's group, without editor attributes; its one fill declaration is recoloured per sheet. */
export function watermarkGroup(document: string): string {
  const start = document.search(/<g\s/);
  const end = document.lastIndexOf("</g>");
  if (start < 0 || end < start) throw new Error("The xq watermark asset is invalid");
  return document
    .slice(start, end + 4)
    .replace(/\s(?:inkscape|sodipodi):[A-Za-z0-9_.-]+\s*=\s*(?:"[^"]*"|'[^']*')/g, "");
}

const watermark = watermarkGroup(watermarkDocument);

// ---- Text ---------------------------------------------------------------------------------

function codePoints(text: string): string[] {
  return Array.from(text);
}

export function estimateTextWidth(text: string, size: number, mono = false): number {
  return codePoints(text).length * size * (mono ? 0.62 : 0.72);
}

export function truncateText(text: string, width: number, size: number, mono = false): string {
  if (estimateTextWidth(text, size, mono) <= width) return text;
  const keep = Math.max(0, Math.floor(width / (size * (mono ? 0.62 : 0.72))) - 1);
  return codePoints(text).slice(0, keep).join("") + "…";
}

// ---- Sheet layout -------------------------------------------------------------------------

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface SheetEdge {
  index: number;
  edge: VisibleEdge;
  path: string;
  label?: { x: number; y: number; width: number; text: string };
}

export interface GraphSheet {
  width: number;
  height: number;
  left: number;
  top: number;
  legend: { x: number; y: number };
  watermark: { x: number; y: number };
  edges: readonly SheetEdge[];
}

const sourcePositions: Record<HandleSide, Position> = {
  right: Position.Right,
  left: Position.Left,
  bottom: Position.Bottom,
  top: Position.Top,
};

function anchor(node: VisibleNode, height: number, side: HandleSide, source: boolean) {
  if (side === "right") return { x: node.x + nodeWidth, y: node.y + height / 2 };
  if (side === "left") return { x: node.x, y: node.y + height / 2 };
  return source ? { x: node.x + nodeWidth / 2, y: node.y + height } : { x: node.x + nodeWidth / 2, y: node.y };
}

function labelShown(snapshot: GraphSnapshot, edge: VisibleEdge): boolean {
  return Boolean(edge.label) && !snapshot.hideReferenceLabels && !edge.route?.labelHidden;
}

/** Where everything of a sheet goes, and how large the sheet is. */
export function layoutGraphSheet(snapshot: GraphSnapshot): GraphSheet {
  if (snapshot.nodes.length === 0) throw new Error("There are no graph nodes to export");
  const boxes: Box[] = [];
  const addBox = (x: number, y: number, width: number, height: number) =>
    boxes.push({ left: x, top: y, right: x + width, bottom: y + height });
  const nodes = new Map<string, VisibleNode>();
  for (const node of snapshot.nodes) {
    nodes.set(node.nodeId, node);
    addBox(node.x, node.y, nodeBoxWidth, graphNodeHeight(node, snapshot.titleOnly) + 10);
  }
  const edges: SheetEdge[] = [];
  snapshot.edges.forEach((edge, index) => {
    const source = nodes.get(edge.sourceNodeId);
    const target = nodes.get(edge.targetNodeId);
    if (!source || !target) return;
    const sides = handleSides(edge, source.x, target.x);
    const from = anchor(source, graphNodeHeight(source, snapshot.titleOnly), sides.source, true);
    const to = anchor(target, graphNodeHeight(target, snapshot.titleOnly), sides.target, false);
    const [stepPath, stepLabelX, stepLabelY] = getSmoothStepPath({
      sourceX: from.x,
      sourceY: from.y,
      sourcePosition: sourcePositions[sides.source],
      targetX: to.x,
      targetY: to.y,
      targetPosition: sourcePositions[sides.target],
    });
    const path = edge.route
      ? edge.route.sections
          .map((section) => section.map((point, at) => (at === 0 ? "M " : "L ") + point.x + " " + point.y).join(" "))
          .join(" ")
      : stepPath;
    const labelPoint = edge.route?.label ?? { x: stepLabelX, y: stepLabelY };
    const numbers = (path.match(/-?\d+(?:\.\d+)?(?:e[-+]?\d+)?/gi) ?? []).map(Number);
    for (let at = 0; at + 1 < numbers.length; at += 2) addBox(numbers[at] - 26, numbers[at + 1] - 26, 52, 52);
    const sheetEdge: SheetEdge = { index, edge, path };
    if (labelShown(snapshot, edge)) {
      const width = estimateTextWidth(edge.label, 11) + 16;
      addBox(labelPoint.x - width / 2, labelPoint.y - 12, width, 24);
      sheetEdge.label = { x: labelPoint.x, y: labelPoint.y, width, text: edge.label };
    }
    edges.push(sheetEdge);
  });
  const left = Math.min(...boxes.map((box) => box.left));
  const top = Math.min(...boxes.map((box) => box.top));
  const right = Math.max(...boxes.map((box) => box.right));
  const bottom = Math.max(...boxes.map((box) => box.bottom));
  const graphRight = Math.ceil(right - left + sheetMargin);
  const graphBottom = Math.ceil(bottom - top + sheetMargin);
  const width = graphRight + sheetMargin + legendWidth + sheetMargin;
  const height = Math.max(graphBottom, minimumGraphHeight) + sheetMargin + sheetFooter;
  if (
    ![left, top, width, height].every(Number.isFinite) ||
    width > sheetSizeLimit ||
    height > sheetSizeLimit
  ) {
    throw new Error("Graph is too large to export. Use Title only or remove some nodes first.");
  }
  return {
    width,
    height,
    left,
    top,
    legend: { x: graphRight + sheetMargin, y: sheetMargin },
    watermark: { x: sheetMargin, y: height - watermarkSize - 20 },
    edges,
  };
}

/** The file's page: PDF in points (0.75 per CSS pixel), PNG in device pixels at the native zoom. */
export function exportedPageSize(width: number, height: number, format: GraphExportFormat) {
  if (format === "pdf") return { width: width * 0.75, height: height * 0.75 };
  if (format === "png") {
    const scale = Math.min(2, 16384 / width, 16384 / height, Math.sqrt(32000000 / (width * height)));
    return { width: Math.round(width * scale), height: Math.round(height * scale), scale };
  }
  return { width, height };
}

// ---- Drawing ------------------------------------------------------------------------------

function Titled({ text, shown, ...props }: { text: string; shown: string } & Record<string, unknown>) {
  return (
    <text {...props}>
      <title>{text}</title>
      {shown}
    </text>
  );
}

// The sheet names every colour itself: SVG renderers other than browsers (librsvg among them)
// draw nothing for a colour given as a CSS variable.
function SheetMarkers({ prefix, markers, colors }: {
  prefix: string;
  markers: ReturnType<typeof referenceMarkers>;
  colors: GraphExportColors;
}) {
  const paint = { stroke: colors.line, background: colors.background };
  return (
    <defs>
      {markers.start ? <ReferenceMarker id={prefix + "-start"} kind={markers.start} paint={paint} /> : null}
      {markers.end ? <ReferenceMarker id={prefix + "-end"} kind={markers.end} paint={paint} /> : null}
    </defs>
  );
}

function markerRefs(prefix: string, markers: ReturnType<typeof referenceMarkers>) {
  return {
    markerStart: markers.start ? "url(#" + prefix + "-start)" : undefined,
    markerEnd: markers.end ? "url(#" + prefix + "-end)" : undefined,
  };
}

function SheetNodeSections({ node, rowInset, colors }: { node: VisibleNode; rowInset: number; colors: GraphExportColors }) {
  if (!node.record) {
    const status = node.loading ? "Loading references…" : node.error ? "References unavailable" : "";
    return status ? (
      <text x={10 + rowInset} y={52} fontSize={11}>
        {status}
      </text>
    ) : null;
  }
  const groups: ReactNode[] = [];
  let y = 32;
  for (const section of referenceSections(node.record)) {
    const rows = section.references.slice(0, 4);
    const hidden = section.references.length - rows.length;
    groups.push(
      <g key={section.id}>
        <path d={"M" + (1 + rowInset) + " " + y + " H279"} fill="none" stroke={colors.outline} strokeOpacity={0.4} />
        <text x={10 + rowInset} y={y + 18} fontSize={10.5}>
          {section.title}
        </text>
        {hidden > 0 ? (
          <text x={270} y={y + 18} fontSize={10.5} textAnchor="end">
            {"+" + hidden + " more"}
          </text>
        ) : null}
        {rows.map((reference, row) => {
          const baseline = y + 28 + 25 * row + 17;
          const label = referenceLabel(reference);
          const name = reference.other.displayName;
          return (
            <g key={reference.id}>
              <Titled x={10 + rowInset} y={baseline} text={label} shown={truncateText(label, 104, 13)} />
              <Titled
                className="mono"
                x={122 + rowInset}
                y={baseline}
                text={name}
                shown={truncateText(name, 146 - rowInset, 13, true)}
              />
            </g>
          );
        })}
      </g>,
    );
    y += 28 + 25 * rows.length;
  }
  return <>{groups}</>;
}

function SheetNode({ node, index, titleOnly, colors }: {
  node: VisibleNode;
  index: number;
  titleOnly: boolean;
  colors: GraphExportColors;
}) {
  const nodeClass = node.seed.nodeClass;
  const height = graphNodeHeight(node, titleOnly);
  const type = isTypeNodeClass(nodeClass);
  const inset = [4, 32, 64, 128].includes(nodeClass) ? 24 : 8;
  const idText = stripNamespaceZero(node.nodeId);
  const idWidth = Math.min(128 - inset, estimateTextWidth(idText, 13, true));
  const nameWidth = nodeWidth - 2 * inset - idWidth - 8;
  const clipId = "node-content-" + index;
  const name = node.seed.displayName;
  return (
    <g transform={"translate(" + node.x + " " + node.y + ")"}>
      {type ? (
        <g className="type-shadow" transform="translate(8 8)">
          <GraphNodeShape nodeClass={nodeClass} height={height} />
        </g>
      ) : null}
      <GraphNodeShape nodeClass={nodeClass} height={height} />
      <clipPath id={clipId}>
        <rect x={1} y={1} width={278} height={height - 2} />
      </clipPath>
      <g clipPath={"url(#" + clipId + ")"}>
        <Titled
          x={inset}
          y={21}
          fontWeight={fontTokens.weights.medium}
          fontStyle={type ? "italic" : undefined}
          text={name}
          shown={truncateText(name, nameWidth, 13)}
        />
        <Titled
          className="mono"
          x={nodeWidth - inset}
          y={21}
          textAnchor="end"
          text={idText}
          shown={truncateText(idText, idWidth, 13, true)}
        />
        {titleOnly ? null : <SheetNodeSections node={node} rowInset={graphBodyInset(nodeClass)} colors={colors} />}
      </g>
    </g>
  );
}

function sheetStyle(colors: GraphExportColors): string {
  return (
    "text{font-family:'xq Inter',sans-serif;font-size:13px;font-weight:" + fontTokens.weights.regular +
    ";fill:" + colors.text + ";font-feature-settings:" + fontTokens.uiFeatures + ";font-synthesis:none;}" +
    ".mono{font-family:'xq Commit Mono',monospace;font-feature-settings:" + fontTokens.monoFeatures +
    ";font-variation-settings:'ital' 0;}" +
    ".xq-graph-node-form{fill:" + colors.node + ";stroke:" + colors.outline + ";stroke-width:1px;}" +
    ".type-shadow .xq-graph-node-form{fill:" + colors.shadow + ";stroke:none;}"
  );
}

function SheetLegend({ x, y, colors }: { x: number; y: number; colors: GraphExportColors }) {
  return (
    <g data-xq-legend="true" transform={"translate(" + x + " " + y + ")"}>
      <text x={0} y={18} fontWeight={500}>
        Node classes
      </text>
      <text x={0} y={300} fontWeight={500}>
        Reference types
      </text>
      {nodeClassOrder.map(({ nodeClass, name }, row) => {
        const type = isTypeNodeClass(nodeClass);
        return (
          <g key={nodeClass} transform={"translate(0 " + (36 + 30 * row) + ")"}>
            <g transform="scale(0.28 0.65)">
              {type ? (
                <g className="type-shadow" transform="translate(8 8)">
                  <GraphNodeShape nodeClass={nodeClass} height={34} />
                </g>
              ) : null}
              <GraphNodeShape nodeClass={nodeClass} height={34} />
            </g>
            <text x={100} y={16} fontStyle={type ? "italic" : undefined}>
              {name}
            </text>
          </g>
        );
      })}
      {legendRows.map((entry, row) => {
        const markers = referenceMarkers({ ...entry, symmetric: entry.symmetric ?? false });
        const prefix = "legend-" + row;
        return (
          <g key={entry.label} transform={"translate(0 " + (320 + 30 * row) + ")"}>
            <SheetMarkers prefix={prefix} markers={markers} colors={colors} />
            <path d="M8 12 H86" fill="none" stroke={colors.line} strokeWidth={1.35} {...markerRefs(prefix, markers)} />
            <text x={104} y={16} fontSize={12}>
              {entry.label}
            </text>
          </g>
        );
      })}
    </g>
  );
}

// The sheet is drawn in pieces: the frame around the graph, then each edge and each node on its
// own, so that a large graph's drawing can pause between pieces. The pieces joined are the text
// one static render of the whole sheet gives.
// A piece is rendered inside an <svg> and taken out of it: rendered alone, React takes its
// <title> elements for the document's title and moves them out of their text.
function inSvg(piece: ReactNode): string {
  const markup = renderToStaticMarkup(<svg>{piece}</svg>);
  return markup.slice("<svg>".length, markup.length - "</svg>".length);
}

function* sheetPieces(snapshot: GraphSnapshot, sheet: GraphSheet, colors: GraphExportColors): Generator<string> {
  const mark = watermark.replace("fill:#191e28", "fill:" + colors.text);
  const shift = "translate(" + (sheetMargin - sheet.left) + " " + (sheetMargin - sheet.top) + ")";
  const frame = renderToStaticMarkup(
    <svg xmlns="http://www.w3.org/2000/svg" width={sheet.width} height={sheet.height} viewBox={"0 0 " + sheet.width + " " + sheet.height}>
      <title>xq\Torvan graph</title>
      <style>{sheetStyle(colors)}</style>
      <rect x={0} y={0} width={sheet.width} height={sheet.height} fill={colors.background} />
      <g transform={shift} />
      <SheetLegend x={sheet.legend.x} y={sheet.legend.y} colors={colors} />
      <svg
        data-xq-watermark="true"
        x={sheet.watermark.x}
        y={sheet.watermark.y}
        width={watermarkSize}
        height={watermarkSize}
        viewBox="0 0 29.630735 29.39909"
        opacity={0.07}
        dangerouslySetInnerHTML={{ __html: mark }}
      />
    </svg>,
  );
  const open = '<g transform="' + shift + '">';
  const at = frame.indexOf(open + "</g>");
  if (at < 0) throw new Error("The graph sheet could not be drawn");
  yield frame.slice(0, at + open.length);
  for (const { index, edge, path, label } of sheet.edges) {
    const markers = referenceMarkers(edge);
    const prefix = "export-" + index;
    yield inSvg(
      <g>
        <SheetMarkers prefix={prefix} markers={markers} colors={colors} />
        <path d={path} fill="none" stroke={colors.line} strokeWidth={1.35} {...markerRefs(prefix, markers)} />
        {label ? (
          <g>
            <rect x={label.x - label.width / 2} y={label.y - 11} width={label.width} height={22} rx={3} fill={colors.background} />
            <text x={label.x} y={label.y + 4} textAnchor="middle" fontSize={11}>
              {label.text}
            </text>
          </g>
        ) : null}
      </g>,
    );
  }
  for (const [index, node] of snapshot.nodes.entries()) {
    yield inSvg(<SheetNode node={node} index={index} titleOnly={snapshot.titleOnly} colors={colors} />);
  }
  yield frame.slice(at + open.length);
}

/** The whole sheet as SVG text. */
export function drawGraphSheet(snapshot: GraphSnapshot, sheet: GraphSheet, colors: GraphExportColors): string {
  return [...sheetPieces(snapshot, sheet, colors)].join("");
}

/** How long a slice of the drawing may hold the page's thread before it lets other work in. */
const drawingSliceMilliseconds = 12;

/**
 * The same text as drawGraphSheet, drawn in slices between which the page takes its other tasks
 * and frames: a sheet of hundreds of cards is no single long task.
 */
export async function drawGraphSheetInSlices(
  snapshot: GraphSnapshot,
  sheet: GraphSheet,
  colors: GraphExportColors,
  pause: () => Promise<void> = yieldToEventLoop,
): Promise<string> {
  const pieces: string[] = [];
  let sliceStart = performance.now();
  for (const piece of sheetPieces(snapshot, sheet, colors)) {
    pieces.push(piece);
    if (performance.now() - sliceStart >= drawingSliceMilliseconds) {
      await pause();
      sliceStart = performance.now();
    }
  }
  return pieces.join("");
}

// ---- Request and reply --------------------------------------------------------------------

export function lightExportColors(): GraphExportColors {
  const properties = torvanVisualTokens("light");
  return {
    background: applicationTokens("light").canvas,
    node: properties["--xq-graph-node-fill"],
    outline: properties["--xq-graph-node-outline"],
    text: properties["--xq-graph-node-text"],
    shadow: properties["--xq-graph-node-shadow"],
    line: properties["--xq-graph-line"],
  };
}

export function exportRequestId(random: (values: Uint32Array) => Uint32Array = (values) => crypto.getRandomValues(values)): string {
  return Array.from(random(new Uint32Array(4)), (value) => value.toString(16)).join("-");
}

/** The window message for a drawing, or the reason it cannot be sent. */
export function exportMessage(id: string, format: GraphExportFormat, svg: string, width: number, height: number): string {
  const message = "export-graph:" + JSON.stringify({ id, format, svg, width, height });
  const envelope = JSON.stringify({ channel: "xqWindow", message });
  if (new TextEncoder().encode(envelope).length > exportMessageLimit) {
    throw new Error("Graph export is too large. Use Title only or export fewer nodes.");
  }
  return message;
}

/** Draws the sheet and asks the native side to save it; settles with the native side's answer. */
export async function exportGraph(
  snapshot: GraphSnapshot,
  format: GraphExportFormat,
  colors: GraphExportColors = lightExportColors(),
): Promise<void> {
  if (typeof document !== "undefined" && document.fonts?.ready) await document.fonts.ready;
  const sheet = layoutGraphSheet(snapshot);
  const svg = await drawGraphSheetInSlices(snapshot, sheet, colors);
  const channel = window.xqWindow;
  if (!window.xqGraphExportAvailable || !channel) {
    throw new Error("Export uses the native application save dialog. Please open the desktop app.");
  }
  const id = exportRequestId();
  const message = exportMessage(id, format, svg, sheet.width, sheet.height);
  await new Promise<void>((resolve, reject) => {
    // No time-out: the native side answers every request it takes, and the user may keep its
    // save dialog open as long as they like; a request it would drop (too large) is refused
    // above, before it is sent.
    const onResult = (event: Event) => {
      const detail = ((event as CustomEvent).detail ?? {}) as { id?: unknown; error?: unknown };
      if (detail.id !== id) return;
      stop();
      if (detail.error) reject(new Error(String(detail.error)));
      else resolve();
    };
    const stop = () => window.removeEventListener("xq-export-result", onResult);
    window.addEventListener("xq-export-result", onResult);
    try {
      channel.postMessage(message);
    } catch (error) {
      stop();
      reject(error instanceof Error ? error : new Error(String(error)));
    }
  });
}

export default exportGraph;
